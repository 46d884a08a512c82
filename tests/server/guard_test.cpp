/*
 * Runs a real server on a loopback port and checks its request handling from the outside, through
 * HTTP calls and one raw socket. The fixture listens with a clock the test moves, then serves a
 * small table of test routes that echo, fail or report the busy counter. Requests go through one
 * helper that fills in a valid Host, and the token is added separately, so a test can leave out or
 * falsify either one. The idle wait is tested on the same clock, so minutes pass there without
 * real waiting.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/json.h"
#include "manager/ops.h"
#include "server/routes.h"
#include "server/server.h"
#include "server/serving.h"
#include "support/sandbox.h"

namespace quorvane::server {
namespace {

// Test-only routes that reach the request plumbing: echo the body fields, fail, answer nothing.
Reply echo(Server&, const Request& req) {
  // A body that can't be read or parsed ends here, and the returned error reaches the client as
  // status 400.
  auto body = Body::Read(req);
  if (!body) return body.error();
  core::Json out;
  // Field names match without regard to case: the test sends "KEY" and "Force", and both are
  // found.
  out["key"] = body->String("Key");
  out["force"] = body->Bool("force");
  out["q"] = req.Query("q");
  out["fresh"] = req.Flag("fresh");
  // A field of the wrong type doesn't stop the reads above; the body keeps the error, so it must
  // be asked for after the last field. With {"key":5} this turns the answer into a 400.
  if (body->Err()) return body->Err();
  return out;
}
Reply fail(Server&, const Request&) { return core::Error::New("ошибка менеджера"); }
Reply incompatible(Server&, const Request&) {
  archive::Root root;
  root.Name = "Old";
  root.Interfaces = {11504};
  // The prefix is put round the error to show that its "incompatible" code and the 409 status
  // survive wrapping.
  return core::Error::Wrap("обёртка: ", manager::Incompatible({"Retail", {root}}));
}
Reply unpackaged(Server&, const Request&) { return manager::Unpackaged({"@project-version@"}); }
// Answers with the counter as it stands inside the handler, which a client couldn't observe from
// outside.
Reply busy(Server& s, const Request&) { return core::Json(s.BusyCount()); }

// Echo is listed for both methods, while ping has GET alone, so a POST to it finds no route. The
// busy route is the one marked kBusy, which makes the server count it while it runs.
const Route kTestRoutes[] = {
    {"GET", "/api/ping", handlePing},
    {"POST", "/api/echo", echo},
    {"GET", "/api/echo", echo},
    {"GET", "/api/fail", fail},
    {"GET", "/api/incompatible", incompatible},
    {"GET", "/api/unpackaged", unpackaged},
    {"POST", "/api/busy", busy, kBusy},
};

// A clock the test moves, read by the server's threads.
class SteppedClock final : public core::Clock {
 public:
  core::Time Now() const override { return core::FromUnixSeconds(seconds_.load()); }
  void Advance(std::chrono::seconds d) { seconds_ += d.count(); }

 private:
  // Atomic because the test thread advances it while server threads read it. It starts well above
  // zero, since a last ping of 0 means that none has come yet.
  std::atomic<long long> seconds_{1'800'000'000};
};

class ServerTest : public testkit::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // There is no manager behind this server, so the routes tested here must work without one. The
    // port is known once Listen returns, so the URL can be read before serving starts.
    srv_.Listen(nullptr, clock_);
    url_ = srv_->URL();
    port_ = srv_.Port();
    srv_.Serve(kTestRoutes);
  }
  void TearDown() override {
    // The server stops before the sandbox goes, as it may still be reading files from there.
    srv_.Stop();
    Sandbox::TearDown();
  }
  // Opens a new client for each call. Methods other than GET and HEAD are sent as POST, and the
  // body and type count for POST alone.
  httplib::Result Send(const std::string& method, const std::string& path, httplib::Headers headers,
                       const std::string& body = "", const std::string& type = "application/json") {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(30));
    // Fills in the Host that the guard expects only when the caller gave none, so the guard tests
    // can send a wrong one.
    if (!headers.count("Host")) headers.emplace("Host", "127.0.0.1:" + std::to_string(port_));
    if (method == "GET") return c.Get(path.c_str(), headers);
    if (method == "HEAD") return c.Head(path.c_str(), headers);
    return c.Post(path.c_str(), headers, body, type.c_str());
  }
  httplib::Headers WithToken(httplib::Headers h = {}) {
    h.emplace("X-Token", srv_->Token());
    return h;
  }
  SteppedClock clock_;  // before the server, which reads it until it ends
  Serving srv_;
  std::string url_;
  int port_ = 0;
};

TEST_F(ServerTest, ListensOnLoopbackWithAFreshToken) {
  EXPECT_EQ(url_, "http://127.0.0.1:" + std::to_string(port_) + "/");
  // 48 lower-case hex digits, which is 24 bytes.
  EXPECT_EQ(srv_->Token().size(), 48u);
  EXPECT_EQ(srv_->Token().find_first_not_of("0123456789abcdef"), std::string::npos);
  // Port 0 lets the system pick a free port, so this server can run beside the fixture's.
  auto other = Server::Listen(nullptr, 0);
  ASSERT_TRUE(other.ok());
  EXPECT_NE((*other)->Token(), srv_->Token());
  // The port is ours alone: a second listener on it fails with the reason.
  auto taken = Server::Listen(nullptr, port_);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().text(), "listen tcp 127.0.0.1:" + std::to_string(port_) + ": bind: address already in use");
}

TEST_F(ServerTest, GuardAdmitsOnlyOurHostAndOrigin) {
  const std::string p = std::to_string(port_);
  // An empty origin means that the header isn't sent at all. Host must be the address or the
  // lower-case name together with our port. For Origin the scheme and the user part don't count,
  // but host and port must match in full: a port followed by ".evil.example" is refused though it
  // begins like ours.
  struct Case {
    std::string name, host, origin;
    bool admitted;
  } cases[] = {
      {"loopback address", "127.0.0.1:" + p, "", true},
      {"localhost name", "localhost:" + p, "", true},
      {"own origin", "127.0.0.1:" + p, "http://127.0.0.1:" + p, true},
      {"own origin by name", "127.0.0.1:" + p, "http://localhost:" + p, true},
      {"own origin other scheme", "127.0.0.1:" + p, "https://localhost:" + p, true},
      {"address without port", "127.0.0.1", "", false},
      {"localhost without port", "localhost", "", false},
      {"another name", "example.com:" + p, "", false},
      {"rebinding name", "attacker.example:" + p, "", false},
      {"another port", "127.0.0.1:1", "", false},
      {"upper case name", "LOCALHOST:" + p, "", false},
      {"other site origin", "127.0.0.1:" + p, "https://evil.example", false},
      {"origin null", "127.0.0.1:" + p, "null", false},
      {"origin without port", "127.0.0.1:" + p, "http://127.0.0.1", false},
      {"origin look-alike", "127.0.0.1:" + p, "http://127.0.0.1:" + p + ".evil.example", false},
      {"origin unparsable", "127.0.0.1:" + p, "http://%zz", false},
      {"origin with user", "127.0.0.1:" + p, "http://evil@127.0.0.1:" + p, true},
  };
  for (const auto& c : cases) {
    httplib::Headers h{{"Host", c.host}, {"X-Token", srv_->Token()}};
    if (!c.origin.empty()) h.emplace("Origin", c.origin);
    auto res = Send("GET", "/api/ping", h);
    ASSERT_TRUE(res) << c.name;
    if (c.admitted) {
      EXPECT_EQ(res->status, 200) << c.name;
      EXPECT_EQ(res->body, "{\"ok\":true}\n") << c.name;
      EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.name;
      EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer") << c.name;
      EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
                "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; "
                "script-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'")
          << c.name;
    } else {
      EXPECT_EQ(res->status, 403) << c.name;
      EXPECT_EQ(res->body, "forbidden\n") << c.name;
      // A missing header reads as an empty string, so this checks that a refusal carries no
      // content policy.
      EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "") << c.name;
    }
  }
  // The guard also covers the page itself.
  auto page = Send("GET", "/", {{"Host", "evil.example:" + p}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  // The page holds the token, so a refused request for it must not reveal it.
  EXPECT_EQ(page->body.find(srv_->Token()), std::string::npos);
}

TEST_F(ServerTest, JSONRoutesNeedTheToken) {
  // Has the proper length of 48, so it must be refused for its content. The other two near misses
  // are one character short and one too long.
  const std::string wrong = std::string(47, 'a') + "b";
  for (const auto& token : {std::string(), wrong, srv_->Token().substr(0, 47), srv_->Token() + "0"}) {
    auto res = Send("GET", "/api/ping", token.empty() ? httplib::Headers{} : httplib::Headers{{"X-Token", token}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << token;
    EXPECT_EQ(res->body, "{\"error\":\"нет доступа\"}\n");
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  }
  // The four refused requests went to the ping route, yet none counted as a ping: the token is
  // checked before the handler runs. This has to come before the valid ping below.
  EXPECT_EQ(srv_->LastPing(), 0);
  auto res = Send("GET", "/api/ping", WithToken());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_GT(srv_->LastPing(), 0);
  // GET routes answer HEAD; other methods reach the file handler.
  EXPECT_EQ(Send("HEAD", "/api/ping", WithToken())->status, 200);
  auto post = Send("POST", "/api/ping", WithToken(), "{}");
  EXPECT_EQ(post->status, 404);
  EXPECT_EQ(post->body, "404 page not found\n");
}

TEST_F(ServerTest, HandlerAnswersAndErrors) {
  // The encoded q decodes to "при", and of the two q values the first one wins. The unknown field
  // is ignored.
  auto ok = Send("POST", "/api/echo?q=%D0%BF%D1%80%D0%B8&fresh=1&q=2", WithToken(),
                 R"({"KEY":"дбм","Force":true,"unknown":[1,2]})");
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "{\"key\":\"дбм\",\"force\":true,\"q\":\"при\",\"fresh\":true}\n");

  // The text round the x's, {"key":" and "}, takes 10 bytes. With 1 MiB of x's the body is 10
  // bytes over the limit, loses its end and no longer parses; with 10 fewer it fits exactly. The
  // first case also shows that fresh=true isn't a set flag, whereas fresh=1 is.
  struct Case {
    const char* name;
    std::string target, body;
    int status;
    std::string contains;
  } cases[] = {
      {"empty body leaves fields empty", "/api/echo?fresh=true", "", 200,
       R"("key":"","force":false,"q":"","fresh":false)"},
      {"null body", "/api/echo", "null", 200, R"("key":"")"},
      {"not JSON", "/api/echo", "{nope", 400, R"({"error":")"},
      {"not an object", "/api/echo", "[1]", 400, R"({"error":"json: cannot unmarshal array)"},
      {"wrong field type", "/api/echo", R"({"key":5})", 400, R"({"error":"json: cannot unmarshal number)"},
      {"over 1 MiB is cut off", "/api/echo", "{\"key\":\"" + std::string(1 << 20, 'x') + "\"}", 400, R"({"error":")"},
      {"exactly 1 MiB is read", "/api/echo", "{\"key\":\"" + std::string((1 << 20) - 10, 'x') + "\"}", 200,
       R"("force":false)"},
  };
  for (const auto& c : cases) {
    auto res = Send("POST", c.target, WithToken(), c.body);
    ASSERT_TRUE(res) << c.name;
    // Bodies can be about 1 MiB long, so a failure message shows just the first 200 bytes.
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body.substr(0, 200);
    EXPECT_NE(res->body.find(c.contains), std::string::npos) << c.name << ": " << res->body.substr(0, 200);
  }
  auto failed = Send("GET", "/api/fail", WithToken());
  EXPECT_EQ(failed->status, 400);
  EXPECT_EQ(failed->body, "{\"error\":\"ошибка менеджера\"}\n");
  // The outcomes the page may override come as 409 with their code, also when wrapped.
  auto inc = Send("GET", "/api/incompatible", WithToken());
  EXPECT_EQ(inc->status, 409);
  EXPECT_EQ(
      inc->body,
      "{\"error\":\"обёртка: в архиве нет версии для Retail: Old (Interface [11504])\",\"code\":\"incompatible\"}\n");
  auto raw = Send("GET", "/api/unpackaged", WithToken());
  EXPECT_EQ(raw->status, 409);
  EXPECT_NE(raw->body.find("\"code\":\"unpackaged\""), std::string::npos);
}

TEST_F(ServerTest, BusyRoutesRaiseTheCounterWhileTheyRun) {
  auto res = Send("POST", "/api/busy", WithToken());
  // The handler saw itself counted. The counter must be back at 0 by the time the client has the
  // answer, or the next check would fail.
  EXPECT_EQ(res->body, "1\n");
  EXPECT_EQ(srv_->BusyCount(), 0);
}

TEST_F(ServerTest, ServesThePageWithItsTokenAndFilesFromTheWebFolder) {
  for (const char* path : {"/", "/index.html"}) {
    // Sent without a token: the page is where a browser first gets it.
    auto res = Send("GET", path, {});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_NE(res->body.find("<meta name=\"token\" content=\"" + srv_->Token() + "\">"), std::string::npos);
    EXPECT_EQ(res->body.find("{{TOKEN}}"), std::string::npos);
  }
  auto icon = Send("GET", "/icons/wowi.png", {});
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/png");
  // A PNG file starts with one non-text byte, then these three letters.
  EXPECT_EQ(icon->body.substr(1, 3), "PNG");
  EXPECT_EQ(Send("GET", "/app.js", {})->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // An unknown path under /api/ gets 404 even without a token, a folder gives no listing, and
  // paths with dots, plain or encoded, lead nowhere.
  for (const char* missing : {"/nope.js", "/api/nothing", "/icons/../index.html", "/icons/", "/%2e%2e/etc/passwd"}) {
    auto res = Send("GET", missing, {});
    EXPECT_EQ(res->status, 404) << missing;
    EXPECT_EQ(res->body, "404 page not found\n") << missing;
  }

  // A web folder on disk is read again on every request.
  Write("web/index.html", "<meta name=\"token\" content=\"{{TOKEN}}\">one {{TOKEN}}");
  Write("web/app.js", "first");
  // Lies right beside the web folder, so /../secret.txt would reach it if the dots were followed.
  Write("secret.txt", "outside");
  srv_->SetWebDir(Path("web").string());
  // Both placeholders in the page are replaced, not just the first.
  EXPECT_EQ(Send("GET", "/", {})->body, "<meta name=\"token\" content=\"" + srv_->Token() + "\">one " + srv_->Token());
  EXPECT_EQ(Send("GET", "/app.js", {})->body, "first");
  Write("web/app.js", "second");
  EXPECT_EQ(Send("GET", "/app.js", {})->body, "second");
  EXPECT_EQ(Send("GET", "/../secret.txt", {})->status, 404);
  // Without its index the page answers 500 and names the file, unlike other missing files, which
  // give 404.
  std::filesystem::remove(Path("web/index.html"));
  auto gone = Send("GET", "/", {});
  EXPECT_EQ(gone->status, 500);
  EXPECT_NE(gone->body.find("index.html"), std::string::npos);
}

TEST_F(ServerTest, StalledHeaderIsDroppedAfterTheReadLimit) {
  // A raw socket, because the HTTP client would always send a complete header.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval guard{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  // The blank line that ends a header is left out, so the server keeps waiting for more.
  std::string partial = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_GT(::send(fd, partial.data(), partial.size(), 0), 0);
  char buf[256];
  // The server gives up on the header and closes the connection (0) rather than waiting for
  // the rest forever (-1 after 60 s).
  ssize_t n;
  // Skips whatever the server may send before closing; the result that ends the loop tells a close
  // from a timeout.
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
  }
  EXPECT_EQ(n, 0);
  ::close(fd);
}

TEST_F(ServerTest, WaitIdleEndsAfterTheLimitWithoutPingsAndOnCancel) {
  using namespace std::chrono;
  std::atomic<int> ended{0};
  auto wait = [&](const core::Context& c) {
    // The 60 seconds are measured on the stepped clock, so they pass only when the test advances
    // it.
    srv_->WaitIdle(c, seconds(60), milliseconds(1));
    ++ended;
  };
  // Pings keep it waiting well past the limit; once they stop, it ends after the limit. The wait
  // starts with a ping of its own: the clock moves only once it has begun. Leaving the test early
  // cancels it.
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::jthread waiter(wait, ctx);
  // Declared after the thread, so it is destroyed first: it cancels the wait before jthread's
  // destructor joins. Otherwise a failed ASSERT would leave that join waiting on a clock that no
  // longer moves.
  struct Cancel {
    core::CancelFunc& f;
    ~Cancel() { f(); }
  } cancel_on_exit{cancel};
  ASSERT_TRUE(testkit::Until([&] { return srv_->LastPing() != 0; }, seconds(30), "the wait did not start"));
  // Ten steps of 30 s make 300 s, five times the limit, but no gap between pings exceeds 30 s.
  for (int i = 0; i < 10; ++i) {
    clock_.Advance(seconds(30));
    ASSERT_EQ(Send("GET", "/api/ping", WithToken())->status, 200);
  }
  EXPECT_EQ(ended, 0) << "ended while the page pinged";
  clock_.Advance(seconds(30));
  EXPECT_EQ(ended, 0) << "ended before the limit";
  // Now 30 + 31 = 61 s have gone by since the last ping, just over the limit of 60.
  clock_.Advance(seconds(31));
  EXPECT_TRUE(testkit::Until([&] { return ended == 1; }, seconds(30), "the wait did not end after the limit"));

  // A cancelled wait ends at once.
  auto [other, cancel_other] = core::WithCancel(core::Context::Background());
  // The clock stands still from here, so only the cancel can end this wait, and the join would
  // hang if it didn't.
  std::thread second(wait, other);
  cancel_other();
  second.join();
  EXPECT_EQ(ended, 2);
}

}  // namespace
}  // namespace quorvane::server
