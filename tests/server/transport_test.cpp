// The local server under what another program or web page may do to it: drop requests, send
// bodies of any size, hold connections open, wait long. Real sockets against a real Server with
// test routes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/crypto.h"
#include "core/json.h"
#include "server/routes.h"
#include "server/server.h"
#include "server/serving.h"
#include "support/raw_client.h"
#include "support/sandbox.h"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;
using testkit::RawClient;
using testkit::RawResponse;

// What the test routes saw, shared with the test body.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool cancelled = false;
  bool gate_open = false;
  std::map<int, Later> waits;

  void Reset() {
    std::lock_guard lock(mu);
    started = cancelled = gate_open = false;
    waits.clear();
  }
  template <typename Pred>
  bool WaitFor(std::chrono::milliseconds d, Pred pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, d, pred);
  }
  void Set(bool Seen::*flag) {
    {
      std::lock_guard lock(mu);
      this->*flag = true;
    }
    cv.notify_all();
  }
};
Seen g_seen;

// Waits for its context to end (up to a minute) and tells whether it did.
Reply waitForCancel(Server&, const Request& req) {
  g_seen.Set(&Seen::started);
  if (!req.ctx.SleepFor(60s)) g_seen.Set(&Seen::cancelled);
  return core::Json();
}

// Reads an archive upload through the stream: the first chunk, then (once the test opens the
// gate) the rest; answers its size and SHA-256.
Reply upload(Server&, const Request& req) {
  http::BodyStream* in = req.Stream();
  if (!in) return core::Error::New("not an archive");
  core::Hasher sha(core::Digest::SHA256);
  std::uint64_t size = 0;
  std::string buf(64 * 1024, '\0');
  for (bool first = true;; first = false) {
    auto n = in->Read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) break;
    sha.Update(std::string_view(buf.data(), *n));
    size += *n;
    if (first) {
      g_seen.Set(&Seen::started);
      if (!g_seen.WaitFor(60s, [] { return g_seen.gate_open; })) return core::Error::New("gate never opened");
    }
  }
  return core::Json{{"size", size}, {"sha256", sha.HexSum()}};
}

// A long wait: answered by the test through the registered Later, or by the fallback.
Reply longWait(Server&, const Request& req) {
  Later later = req.Defer(std::chrono::milliseconds(std::stoi(req.Query("ms"))), core::Json{{"woken", false}});
  {
    std::lock_guard lock(g_seen.mu);
    g_seen.waits.emplace(std::stoi(req.Query("id")), later);
  }
  g_seen.cv.notify_all();
  return core::Json{{"not", "sent"}};
}

Reply echo(Server&, const Request& req) {
  auto body = Body::Read(req);
  if (!body) return body.error();
  return core::Json{{"key", body->String("key")}};
}

const Route kRoutes[] = {
    {"GET", "/api/ping", handlePing},          {"POST", "/api/echo", echo},        {"POST", "/api/wait", waitForCancel},
    {"POST", "/api/upload", upload, kZipBody}, {"GET", "/api/longwait", longWait},
};

// Resident memory of this process, in bytes.
std::size_t Resident() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

int ThreadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return 0;
}

class TransportTest : public testkit::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    g_seen.Reset();
    srv_.Listen();
    port_ = srv_.Port();
    host_ = srv_.Host();
    srv_.Serve(kRoutes);
  }
  void TearDown() override {
    {
      std::lock_guard lock(g_seen.mu);
      g_seen.gate_open = true;
    }
    g_seen.cv.notify_all();
    srv_.Reset();
    Sandbox::TearDown();
  }
  std::string Head(const std::string& method, const std::string& target, const std::string& extra = "",
                   bool token = true) {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n" +
           (token ? "X-Token: " + srv_->Token() + "\r\n" : "") + extra + "\r\n";
  }
  // A ping from the page, with a deadline of its own: a page kept waiting fails the test.
  int Ping() {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5s);
    c.set_read_timeout(5s);
    auto r = c.Get("/api/ping", {{"X-Token", srv_->Token()}});
    return r ? r->status : 0;
  }

  Serving srv_;
  int port_ = 0;
  std::string host_;
};

TEST_F(TransportTest, DroppedRequestEndsItsHandlersContext) {
  RawClient c(port_);
  ASSERT_TRUE(c.Send(Head("POST", "/api/wait", "Content-Type: application/json\r\nContent-Length: 2\r\n") + "{}"));
  ASSERT_TRUE(g_seen.WaitFor(10s, [] { return g_seen.started; })) << "the handler never ran";
  EXPECT_FALSE(g_seen.cancelled);
  c.Close();
  EXPECT_TRUE(g_seen.WaitFor(10s, [] { return g_seen.cancelled; })) << "the handler's context went on";

  // A long wait whose page went is done too, so nothing is handed to it.
  RawClient w(port_);
  ASSERT_TRUE(w.Send(Head("GET", "/api/longwait?ms=60000&id=1")));
  ASSERT_TRUE(g_seen.WaitFor(10s, [] { return g_seen.waits.count(1) == 1; }));
  Later later = g_seen.waits.at(1);
  EXPECT_FALSE(later.Done());
  w.Close();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!later.Done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(later.Done()) << "the wait outlived its page";
  EXPECT_FALSE(later.Answer([] { return Reply(core::Json{{"woken", true}}); }));
}

TEST_F(TransportTest, OversizedBodiesAreRefusedBeforeTheyAreRead) {
  const std::string foreign = "Host: evil.example:" + std::to_string(port_) + "\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::uint64_t length;
    int status;
    std::string body;
  } cases[] = {
      {"PUT anywhere without a token", Head("PUT", "/anything", "", false), 400'000'000, 413,
       "request body too large\n"},
      {"POST to the page", Head("POST", "/", "", false), 400'000'000, 413, "request body too large\n"},
      {"JSON route", Head("POST", "/api/echo", "Content-Type: application/json\r\n"), 400'000'000, 400,
       "{\"error\":\"тело запроса больше 1 МБ\"}\n"},
      {"JSON route one byte over", Head("POST", "/api/echo"), (1 << 20) + 1, 400,
       "{\"error\":\"тело запроса больше 1 МБ\"}\n"},
      {"JSON route without the token", Head("POST", "/api/echo", "", false), 400'000'000, 403,
       "{\"error\":\"нет доступа\"}\n"},
      {"archive over 1 GiB", Head("POST", "/api/upload", "Content-Type: application/zip\r\n"), 3'000'000'000, 400,
       "{\"error\":\"не удалось прочитать архив: архив больше 1024 МБ\"}\n"},
      {"archive one byte over 1 GiB", Head("POST", "/api/upload", "Content-Type: application/zip\r\n"),
       (1ull << 30) + 1, 400, "{\"error\":\"не удалось прочитать архив: архив больше 1024 МБ\"}\n"},
      {"another host", "DELETE /x HTTP/1.1\r\n" + foreign + "\r\n", 400'000'000, 403, "forbidden\n"},
  };
  const std::size_t before = Resident();
  for (const auto& c : cases) {
    RawClient client(port_);
    std::string head = c.head;
    head.insert(head.size() - 2, "Content-Length: " + std::to_string(c.length) + "\r\n");
    ASSERT_TRUE(client.Send(head)) << c.name;
    // The body follows as fast as the server takes it, until it stops taking it.
    std::atomic<std::uint64_t> sent{0};
    std::thread body([&] {
      std::string block(1 << 20, 'x');
      while (sent < c.length) {
        std::size_t n = std::min<std::uint64_t>(block.size(), c.length - sent);
        if (!client.Send(std::string_view(block).substr(0, n))) break;
        sent += n;
      }
    });
    RawResponse r = client.Answer(10s);
    body.join();
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_TRUE(r.Has("Connection: close")) << c.name << "\n" << r.head;
    if (c.length > (100u << 20)) {
      EXPECT_LT(sent, c.length) << c.name << ": the server read the whole body";
    }
  }
  EXPECT_LT(Resident(), before + (64u << 20)) << "the refused bodies were held in memory";
  EXPECT_EQ(Ping(), 200);
}

TEST_F(TransportTest, ChunkedBodiesAreCutWhenTheyPassTheLimit) {
  struct Case {
    const char* name;
    std::string head;
    int status;
  } cases[] = {
      {"JSON route", Head("POST", "/api/echo", "Content-Type: application/json\r\n"), 400},
      {"the page", Head("PUT", "/x", "", false), 413},
  };
  for (const auto& c : cases) {
    RawClient client(port_);
    std::string head = c.head;
    head.insert(head.size() - 2, "Transfer-Encoding: chunked\r\n");
    ASSERT_TRUE(client.Send(head + "1\r\n{\r\n"));
    std::uint64_t sent = 0;
    std::thread body([&] {
      std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
      while (sent < (64u << 20) && client.Send(chunk)) sent += 0x10000;
    });
    RawResponse r = client.Answer(10s);
    body.join();
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.head << r.body;
    EXPECT_LT(sent, 64u << 20) << c.name;
  }
  // Under the limit, a chunked body is read whole.
  RawClient ok(port_);
  ASSERT_TRUE(ok.Send(Head("POST", "/api/echo", "Transfer-Encoding: chunked\r\n") +
                      "5\r\n{\"key\r\n6\r\n\":\"v\"}\r\n0\r\n\r\n"));
  RawResponse r = ok.Answer();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"key\":\"v\"}\n");
}

TEST_F(TransportTest, FormUploadToAJSONRouteIsAJSONError) {
  httplib::Client c("127.0.0.1", port_);
  httplib::MultipartFormDataItems items = {{"key", "value", "", ""}, {"file", "PK\3\4", "a.zip", "application/zip"}};
  auto r = c.Post("/api/echo", {{"X-Token", srv_->Token()}}, items);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  auto j = core::ParseJSON(r->body);
  ASSERT_TRUE(j.ok()) << r->body;
  EXPECT_FALSE(core::GetString(*j, "error").empty()) << r->body;
  // The archive route takes a form as JSON too, not as an archive.
  auto form = c.Post("/api/upload", {{"X-Token", srv_->Token()}}, items);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 400);
  EXPECT_EQ(form->body, "{\"error\":\"not an archive\"}\n");
}

TEST_F(TransportTest, PageStaysAnsweredWhileOthersHoldConnections) {
  std::atomic<bool> stop{false};
  std::atomic<int> foreign_refused{0}, foreign_other{0};
  // 32 connections that feed their header one byte every 2 s.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 32; ++i) slow.push_back(std::make_unique<RawClient>(port_));
  std::thread trickle([&] {
    const std::string head = Head("GET", "/api/ping");
    for (std::size_t at = 0; !stop && at < head.size(); ++at) {
      for (auto& c : slow) (void)c->Send(head.substr(at, 1));
      for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  // Another web page making connections in a loop to names of its own on our port, some of them
  // left open without a word (as a browser's preconnects are).
  std::vector<std::thread> pages;
  std::vector<std::unique_ptr<RawClient>> silent;
  std::mutex silent_mu;
  for (int t = 0; t < 4; ++t) {
    pages.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        auto c = std::make_unique<RawClient>(port_);
        if (i % 4 == 0) {
          std::lock_guard lock(silent_mu);
          if (silent.size() < 200) silent.push_back(std::move(c));
          continue;
        }
        std::string host = "h" + std::to_string(t * 100000 + i) + ".localhost:" + std::to_string(port_);
        (void)c->Send("GET / HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host + "\r\n\r\n");
        RawResponse r = c->Answer(5s);
        (r.status == 403 ? foreign_refused : foreign_other)++;
      }
    });
  }
  // Meanwhile the page's own requests are answered, each within its own deadline.
  int answered = 0;
  auto until = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < until) {
    int status = Ping();
    ASSERT_EQ(status, 200) << "the page was left waiting after " << answered << " answers";
    ++answered;
    std::this_thread::sleep_for(50ms);
  }
  stop = true;
  trickle.join();
  for (auto& p : pages) p.join();
  EXPECT_GT(answered, 10);
  EXPECT_GT(foreign_refused, 0);
  EXPECT_EQ(foreign_other, 0);
}

TEST_F(TransportTest, ArchiveBodyIsReadAsAStreamAtTheHandlersPace) {
  const std::size_t total = 24u << 20;
  std::string data(total, '\0');
  for (std::size_t i = 0; i < total; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  RawClient c(port_, 64 * 1024);
  ASSERT_TRUE(c.Send(Head("POST", "/api/upload?name=a.zip",
                          "Content-Type: application/zip\r\nContent-Length: " + std::to_string(total) + "\r\n")));
  // Send without blocking until the connection takes no more while the handler holds off.
  ::fcntl(c.Fd(), F_SETFL, ::fcntl(c.Fd(), F_GETFL) | O_NONBLOCK);
  std::size_t sent = 0;
  for (;;) {
    ssize_t n = ::send(c.Fd(), data.data() + sent, std::min<std::size_t>(total - sent, 1 << 16), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      if (sent == total) break;
      continue;
    }
    pollfd p{c.Fd(), POLLOUT, 0};
    if (::poll(&p, 1, 500) == 0) break;  // stalled: nobody reads
  }
  ASSERT_TRUE(g_seen.WaitFor(10s, [] { return g_seen.started; })) << "the handler never ran";
  EXPECT_LT(sent, total) << "the server read ahead of its handler";
  {
    std::lock_guard lock(g_seen.mu);
    g_seen.gate_open = true;
  }
  g_seen.cv.notify_all();
  ::fcntl(c.Fd(), F_SETFL, ::fcntl(c.Fd(), F_GETFL) & ~O_NONBLOCK);
  ASSERT_TRUE(c.Send(std::string_view(data).substr(sent)));
  RawResponse r = c.Answer(30s);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(
      r.body,
      core::DumpJSON(core::Json{{"size", total}, {"sha256", core::HexDigest(core::Digest::SHA256, data)}}) + "\n");
}

TEST_F(TransportTest, LongWaitsHoldNoWorkersAndEndByWakeUpOrDeadline) {
  constexpr int kWaits = 200;
  std::vector<std::unique_ptr<RawClient>> waits;
  for (int i = 0; i < kWaits; ++i) {
    waits.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(waits.back()->Send(Head("GET", "/api/longwait?ms=3000&id=" + std::to_string(i))));
  }
  ASSERT_TRUE(g_seen.WaitFor(20s, [] { return g_seen.waits.size() == kWaits; }))
      << "only " << g_seen.waits.size() << " waits began";
  // All of them wait, and the page is still answered, without a thread per wait.
  EXPECT_EQ(Ping(), 200);
  EXPECT_LT(ThreadCount(), 64);
  // Every even one is woken; the others get the fallback at their deadline.
  std::map<int, Later> all;
  {
    std::lock_guard lock(g_seen.mu);
    all = g_seen.waits;
  }
  for (auto& [id, later] : all) {
    if (id % 2 == 0) {
      EXPECT_TRUE(later.Answer([id] { return Reply(core::Json{{"woken", true}, {"id", id}}); }));
    }
  }
  for (int i = 0; i < kWaits; ++i) {
    RawResponse r = waits[i]->Answer(20s);
    ASSERT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body, i % 2 == 0 ? "{\"woken\":true,\"id\":" + std::to_string(i) + "}\n" : "{\"woken\":false}\n") << i;
    EXPECT_TRUE(r.Has("Cache-Control: no-store")) << i;
  }
  // Once answered, a wait takes no second answer.
  EXPECT_FALSE(all.at(0).Answer([] { return Reply(core::Json{{"again", true}}); }));
  EXPECT_FALSE(all.at(1).Answer([] { return Reply(core::Json{{"again", true}}); }));
}

}  // namespace
}  // namespace quorvane::server
