/*
 * Checks the HTTP client beneath the site sources: the headers it sends, how it follows redirects,
 * how failures are worded and how JSON answers are decoded or revalidated. Requests to real host
 * names are led to a local TLS server by the installed endpoints, so each test sets routes, makes
 * a call, then reads back what the fake received. Failures fall into groups that callers rely on:
 * a status error, a connection failure naming the host, an undecodable answer, and the context's
 * own error. Endpoints and environment variables belong to the whole process, so tests that change
 * them put them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/crypto.h"
#include "core/endpoints.h"
#include "core/files.h"
#include "core/url.h"
#include "core/version.h"
#include "source/site_test.h"

namespace quorvane::source {
namespace {

using testkit::FakeRequest;
using testkit::Reply;

// site reduces a host to its last two labels, in lower case and without a trailing dot, so
// a.b.c.github.com. gives github.com. Addresses and single labels stay whole. onSite then asks
// whether a URL belongs to one of the given sites.
TEST(Sites, SiteKeysAndDomainTest) {
  struct Case {
    const char* host;
    const char* site;
  } cases[] = {
      {"api.curseforge.com", "curseforge.com"},
      {"edge.forgecdn.net", "forgecdn.net"},
      {"a.b.c.github.com.", "github.com"},
      {"GitHub.COM", "github.com"},
      {"localhost", "localhost"},
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"1.2.3.456", "3.456"},  // not an address: the last two labels
  };
  for (const auto& c : cases) EXPECT_EQ(site(c.host), c.site) << c.host;

  const std::vector<std::string> cf = {"forgecdn.net", "curseforge.com"};
  // A match needs https and a host that equals the site or ends in it at a dot. So notforgecdn.net
  // fails for want of the dot, and forgecdn.net.evil.com because the site is not at the end. The
  // port plays no part, and text that does not parse is on no site.
  struct OnSite {
    const char* address;
    bool on;
  } on_cases[] = {
      {"https://edge.forgecdn.net/files/1/2/a.zip", true},
      {"HTTPS://forgecdn.net/x", true},
      {"https://EDGE.FORGECDN.NET:8443/x", true},
      {"http://edge.forgecdn.net/files/1/2/a.zip", false},
      {"https://notforgecdn.net/x", false},
      {"https://forgecdn.net.evil.com/x", false},
      {"https://github.com/x", false},
      {"::not a url", false},
  };
  for (const auto& c : on_cases) EXPECT_EQ(onSite(c.address, cf), c.on) << c.address;
}

// withAccept works on a copy and adds Accept only when none is set. Names are matched without
// regard to case, so a lower-case accept counts as already set and keeps its text/csv.
TEST(Sites, WithAcceptLeavesTheCallersSetAlone) {
  Header given{{"X-Api-Key", "TEST-KEY"}};
  Header h = withAccept(given);
  EXPECT_EQ(h.Get("accept"), "application/json");
  EXPECT_EQ(h.Get("x-api-key"), "TEST-KEY");
  EXPECT_FALSE(given.Has("Accept"));
  EXPECT_EQ(withAccept(Header{{"accept", "text/csv"}}).Get("Accept"), "text/csv");
}

using HTTPClient = SiteTest;

// Each status outside the success range becomes an HTTPError whose text names the host as the
// address wrote it, port included, as the last case shows. Some statuses add a hint; the others
// give the number alone.
TEST_F(HTTPClient, StatusOutsideSuccessNamesHostAndStatus) {
  struct Case {
    int status;
    const char* address;
    const char* text;
  } cases[] = {
      {401, "https://api.github.com/x",
       "api.github.com ответил 401 (доступ запрещён: проверьте ключ или лимит запросов)"},
      {403, "https://api.github.com/x",
       "api.github.com ответил 403 (доступ запрещён: проверьте ключ или лимит запросов)"},
      {404, "https://api.github.com/x", "api.github.com ответил 404 (не найдено)"},
      {429, "https://api.github.com/x", "api.github.com ответил 429 (слишком много запросов, попробуйте позже)"},
      {500, "https://api.github.com/x", "api.github.com ответил 500"},
      {302, "https://api.github.com/x", "api.github.com ответил 302"},  // a redirect without Location
      {503, "https://api.github.com:443/x", "api.github.com:443 ответил 503"},
  };
  for (const auto& c : cases) {
    // The body is longer than what an error keeps: of these 600 bytes the first 512 must remain.
    fake->Route("api.github.com", "/x", Reply{.status = c.status, .body = std::string(600, 'b')});
    core::Value dst;
    core::Error err = client->GetJSON(bg, c.address, {}, dst);
    EXPECT_EQ(err.text(), c.text);
    // Callers put their own words in front of errors, so the status must still be found beneath a
    // wrapper.
    const HTTPError* he = asHTTPError(core::Error::Wrap("не удалось: ", err));
    ASSERT_NE(he, nullptr) << c.status;
    EXPECT_EQ(he->Status, c.status);
    EXPECT_EQ(he->Body, std::string(512, 'b'));
    // One match in the list is enough, and wrapping does not hide the status here either.
    EXPECT_TRUE(IsStatus(core::Error::Wrap("x: ", err), {418, c.status}));
    EXPECT_FALSE(IsStatus(err, {200, 418}));
  }
  // An error that never had a status matches no list.
  EXPECT_FALSE(IsStatus(core::Error::New("нет связи"), {404}));
}

TEST_F(HTTPClient, SendsOurUserAgentUnlessTheCallerSetsOne) {
  fake->Route("api.tukui.org", "/v1/addons", Reply{.body = "[]"});
  ASSERT_TRUE(client->do_(bg, "GET", "https://api.tukui.org/v1/addons").ok());
  auto r = fake->Last("api.tukui.org");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("User-Agent"), "Quorvane/" + std::string(core::Version()));
  EXPECT_FALSE(r->HasHeader("Accept"));  // nothing the caller did not ask for

  // A header set is optional and passed by pointer. A User-Agent in it replaces the client's own
  // instead of being sent beside it.
  Header mine{{"User-Agent", "tester/1"}, {"X-Custom", "1"}};
  ASSERT_TRUE(client->do_(bg, "GET", "https://api.tukui.org/v1/addons", &mine).ok());
  r = fake->Last("api.tukui.org");
  EXPECT_EQ(r->Header("User-Agent"), "tester/1");
  EXPECT_EQ(r->Header("X-Custom"), "1");
}

// Covers calls that end before any answer: host down, malformed address, illegal header value,
// unknown scheme. All but the malformed address are worded as a connection failure naming the
// host.
TEST_F(HTTPClient, FailuresWithoutAnswer) {
  fake->SetDown("api.tukui.org");
  auto resp = client->send(bg, "GET", "https://api.tukui.org/v1/addons");
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(resp.error().text().starts_with("нет связи с api.tukui.org: ")) << resp.error().text();

  // An address that does not parse comes back as the parser's own error.
  auto bad = client->send(bg, "GET", "https://exa mple.com/");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().text().starts_with("нет связи")) << bad.error().text();

  // A field that would split into two never leaves, and the key in it is not repeated.
  Header injected{{"X-Api-Key", "TEST-KEY\r\nX-Evil: 1"}};
  auto split = client->send(bg, "GET", "https://api.tukui.org/v1/addons", &injected);
  ASSERT_FALSE(split.ok());
  EXPECT_EQ(split.error().text(), "нет связи с api.tukui.org: invalid header field value for \"X-Api-Key\"");
  EXPECT_EQ(fake->Total(), 0);

  // A scheme the client does not speak is a failure to connect.
  auto ftp = client->send(bg, "GET", "ftp://api.tukui.org/x");
  ASSERT_FALSE(ftp.ok());
  EXPECT_TRUE(ftp.error().text().starts_with("нет связи с api.tukui.org: ")) << ftp.error().text();
}

// Two ways for a TLS handshake to fail. The first case keeps the connection rules but changes the
// CA file; the second keeps the CA file and leads a host the certificate does not name to the same
// server.
TEST_F(HTTPClient, CertificatesAreChecked) {
  fake->Route("api.tukui.org", "/v1/addons", Reply{.body = "[]"});
  fake->Route("evil.example", "/v1/addons", Reply{.body = "[]"});
  core::Endpoints installed = core::GetEndpoints();
  struct Case {
    const char* name;
    std::vector<std::string> rules;
    std::string ca;
    const char* url;
  } cases[] = {
      {"authority not trusted", installed.ConnectTo, "", "https://api.tukui.org/v1/addons"},
      {"name not in the certificate",
       {"evil.example:443:127.0.0.1:" + std::to_string(fake->Port())},
       installed.CAFile,
       "https://evil.example/v1/addons"},
  };
  for (const auto& c : cases) {
    core::Endpoints e = installed;
    e.ConnectTo = c.rules;
    e.CAFile = c.ca;
    core::SetEndpoints(e);
    // A client of its own for each case, created after the endpoints are set, has no connection
    // from earlier settings to reuse.
    auto fresh = NewClient(Path("cache"));
    auto resp = fresh->send(bg, "GET", c.url);
    ASSERT_FALSE(resp.ok()) << c.name;
    EXPECT_TRUE(resp.error().text().starts_with("нет связи с ")) << c.name << ": " << resp.error().text();
  }
  core::SetEndpoints(installed);
  // The handshake fails before a request is sent, so the fake must have counted none, although
  // both hosts have a route.
  EXPECT_EQ(fake->Total(), 0);
  // The same address works again under the installed settings, which shows that the refusals came
  // from the changed ones and not from the route.
  EXPECT_TRUE(client->send(bg, "GET", "https://api.tukui.org/v1/addons").ok());
}

// When the caller's context ends, the caller must get that context's error and not a message about
// the connection, which would blame the network for a deliberate stop. The three parts cover a
// context cancelled beforehand, one that times out and one cancelled during the wait. The answer
// takes 5 seconds, so none of them can finish normally first.
TEST_F(HTTPClient, EndedContextGivesItsOwnErrorNeverNoConnection) {
  fake->Route("api.github.com", "/slow", Reply{.body = "{}", .latency = std::chrono::seconds(5)});

  auto [cancelled, cancel] = core::WithCancel(bg);
  cancel();
  auto r1 = client->send(cancelled, "GET", "https://api.github.com/slow");
  ASSERT_FALSE(r1.ok());
  EXPECT_TRUE(r1.error().Is(core::ErrCanceled));
  EXPECT_EQ(r1.error().text(), "context canceled");

  auto [short_ctx, stop] = core::WithTimeout(bg, std::chrono::milliseconds(150));
  auto r2 = client->send(short_ctx, "GET", "https://api.github.com/slow");
  ASSERT_FALSE(r2.ok());
  EXPECT_TRUE(r2.error().Is(core::ErrDeadlineExceeded)) << r2.error().text();
  stop();

  // A cancel from another thread while the answer is awaited.
  auto [ctx, cancel2] = core::WithCancel(bg);
  // The thread holds its own copy of the cancel function, and its 100 ms pause lets send get as
  // far as waiting for the answer.
  std::thread canceller([&, c = cancel2] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  auto r3 = client->send(ctx, "GET", "https://api.github.com/slow");
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(r3.ok());
  EXPECT_TRUE(r3.error().Is(core::ErrCanceled)) << r3.error().text();
}

// The client's own limit is a different thing from a context deadline. The caller set no deadline
// here, so running out of time is reported as a connection failure and must not match
// ErrDeadlineExceeded.
TEST_F(HTTPClient, WholeChainTimeLimitIsAConnectionFailure) {
  client->Timeout = std::chrono::milliseconds(300);
  fake->Route("api.github.com", "/slow", Reply{.body = "{}", .latency = std::chrono::seconds(5)});
  // This route starts answering without delay and then pauses 100 ms between chunks, so the 300 ms
  // run out in the middle of the body.
  fake->Route("api.github.com", "/dribble",
              Reply{.type = "application/zip", .size = 1 << 20, .chunkDelay = std::chrono::milliseconds(100)});

  auto r = client->send(bg, "GET", "https://api.github.com/slow");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().text().starts_with("нет связи с api.github.com: ")) << r.error().text();
  EXPECT_FALSE(r.error().Is(core::ErrDeadlineExceeded));

  // The limit also covers reading the body.
  auto d = client->Download(bg, "https://api.github.com/dribble", {}, Path("slow.zip"), 1 << 30);
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(d.error().text().starts_with("нет связи с api.github.com: ")) << d.error().text();
  EXPECT_FALSE(std::filesystem::exists(Path("slow.zip")));
}

// A redirect may carry a key only to a host of the same site, and not from https down to http.
// Each case sends one key header and one ordinary header through a single redirect, then compares
// what the first and last hosts received.
TEST_F(HTTPClient, RedirectsKeepKeysOnTheirOwnSite) {
  struct Case {
    const char* name;
    const char* from_host;
    const char* to;
    const char* to_host;
    const char* header;
    bool kept;
  } cases[] = {
      {"api to file host of another name", "api.curseforge.com", "https://edge.forgecdn.net/files/7301/234/a.zip",
       "edge.forgecdn.net", "x-api-key", false},
      {"two hosts of one name", "api.github.com", "https://codeload.github.com/example/a/zip/main",
       "codeload.github.com", "Authorization", true},
      {"https to http on one name", "github.com", "http://github.com/example/a.zip", "github.com", "Authorization",
       false},
      {"relative location", "addons.wago.io", "/files/a.zip", "addons.wago.io", "Authorization", true},
  };
  for (const auto& c : cases) {
    // Clears what earlier cases left, so the requests looked up below belong to this case.
    fake->ResetCounts();
    fake->Redirect(c.from_host, "/start", c.to);
    // Takes the path out of the target to set its route. This works for the relative location too,
    // where the whole text is the path.
    std::string to_path = core::URL::Parse(c.to)->Path;
    fake->Route(c.to_host, to_path, Reply{.body = "{}"});
    Header h{{c.header, "TEST-KEY"}, {"X-Other", "kept"}};
    core::Value dst;
    core::Error err = client->GetJSON(bg, std::string("https://") + c.from_host + "/start", h, dst);
    ASSERT_FALSE(err) << c.name << ": " << err.text();
    auto first = fake->Last(c.from_host, "/start");
    auto last = fake->Last(c.to_host, to_path);
    ASSERT_TRUE(first && last) << c.name;
    EXPECT_EQ(first->Header(c.header), "TEST-KEY") << c.name;
    EXPECT_EQ(last->HasHeader(c.header), c.kept) << c.name;
    // An ordinary header goes along even where the key is dropped, so the client removes
    // particular fields and not the whole set.
    EXPECT_EQ(last->Header("X-Other"), "kept") << c.name;
    EXPECT_EQ(last->Header("Accept"), "application/json") << c.name;
  }
}

TEST_F(HTTPClient, RedirectChainHoldsTenRequestsAtMost) {
  // /hop/N redirects to /hop/N+1 until N reaches the route's end.
  auto chain = [](int end) {
    return [end](const FakeRequest& r) {
      // The prefix /hop/ is five characters long, so /hop/10 leaves "10" and n becomes 10.
      int n = std::atoi(r.Path.substr(std::string("/hop/").size()).c_str());
      if (n >= end) return Reply{.body = "{\"hop\":" + std::to_string(n) + "}"};
      return Reply{.status = 302, .location = "/hop/" + std::to_string(n + 1)};
    };
  };
  // Starting at /hop/1, the hops 1 to 10 make ten requests, and the tenth gives the JSON.
  fake->Route("api.github.com", "/hop/*", chain(10));  // nine redirects: ten requests
  core::Value dst;
  ASSERT_FALSE(client->GetJSON(bg, "https://api.github.com/hop/1", {}, dst));
  EXPECT_EQ(dst["hop"], 10);
  EXPECT_EQ(fake->Count("api.github.com"), 10);

  fake->ResetCounts();
  // Now hop 10 redirects as well. That answer is still received, but the eleventh request is not
  // made, so the count stays at ten and the call fails.
  fake->Route("api.github.com", "/hop/*", chain(11));  // one redirect too many
  core::Error err = client->GetJSON(bg, "https://api.github.com/hop/1", {}, dst);
  EXPECT_EQ(err.text(), "нет связи с api.github.com: слишком много перенаправлений");
  EXPECT_EQ(fake->Count("api.github.com"), 10);

  fake->ResetCounts();
  // An address that redirects to itself is stopped by the same limit: all ten requests are made
  // before the call gives up.
  fake->Redirect("api.github.com", "/loop", "https://api.github.com/loop", 301);
  err = client->GetJSON(bg, "https://api.github.com/loop", {}, dst);
  EXPECT_EQ(err.text(), "нет связи с api.github.com: слишком много перенаправлений");
  EXPECT_EQ(fake->Count("api.github.com", "/loop"), 10);
}

// After 302 or 303 the POST goes on as a GET without body or content type. After 307 or 308 the
// method, body and type are repeated unchanged. The target echoes what reached it, so the checks
// see the second request and not the first.
TEST_F(HTTPClient, RedirectedPostKeepsOrDropsItsBodyByStatus) {
  fake->Route("api.curseforge.com", "/v1/target", [](const FakeRequest& r) {
    core::Json j = {{"method", r.Method}, {"body", r.Body}, {"type", r.Header("Content-Type")}};
    return Reply{.body = core::DumpJSON(j)};
  });
  struct Case {
    int status;
    const char* method;
    const char* body;
    const char* type;
  } cases[] = {
      {303, "GET", "", ""},
      {302, "GET", "", ""},
      {307, "POST", "{\"modIds\":[1]}", "application/json"},
      {308, "POST", "{\"modIds\":[1]}", "application/json"},
  };
  for (const auto& c : cases) {
    fake->Redirect("api.curseforge.com", "/v1/mods", "/v1/target", c.status);
    core::Value dst;
    ASSERT_FALSE(client->PostJSON(bg, "https://api.curseforge.com/v1/mods", {}, core::Json{{"modIds", {1}}}, dst));
    EXPECT_EQ(dst["method"], c.method) << c.status;
    EXPECT_EQ(dst["body"], c.body) << c.status;
    EXPECT_EQ(dst["type"], c.type) << c.status;
  }
}

TEST_F(HTTPClient, JSONAnswersDecodedOrRefused) {
  // Echoes the parsed body and three headers, so the decoded answer shows what the client really
  // sent.
  fake->Route("api.curseforge.com", "/v1/mods", [](const FakeRequest& r) {
    core::Json j = {{"got", core::ParseJSON(r.Body).value()},
                    {"type", r.Header("Content-Type")},
                    {"accept", r.Header("Accept")},
                    {"key", r.Header("x-api-key")}};
    return Reply{.body = core::DumpJSON(j)};
  });
  core::Value dst;
  ASSERT_FALSE(client->PostJSON(bg, "https://api.curseforge.com/v1/mods", {{"x-api-key", "TEST-KEY"}},
                                core::Json{{"modIds", {345678, 33333}}}, dst));
  EXPECT_EQ(dst["got"]["modIds"][1], 33333);
  EXPECT_EQ(dst["type"], "application/json");
  EXPECT_EQ(dst["accept"], "application/json");
  EXPECT_EQ(dst["key"], "TEST-KEY");

  // A large answer, compressed on the wire and read in many held-back pieces, arrives whole.
  std::string big = "[";
  // Builds an array of 300000 strings, with a comma before each element but the first. The element
  // at index i holds i as text, so the last one also shows that nothing was lost or shifted.
  for (int i = 0; i < 300000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  big += "]";
  fake->Route("api.mmoui.com", "/big.json", Reply{.body = big, .chunked = true});
  ASSERT_FALSE(client->GetJSON(bg, "https://api.mmoui.com/big.json", {}, dst));
  ASSERT_EQ(dst.size(), 300000u);
  EXPECT_EQ(dst[299999], "299999");
  EXPECT_TRUE(fake->Last("api.mmoui.com")->HasHeader("Accept-Encoding"));

  struct Bad {
    const char* name;
    Reply reply;
    const char* prefix;
  } bad[] = {
      {"html", Reply{.body = "<html>maintenance</html>", .type = "text/html"},
       "api.mmoui.com вернул непонятный ответ: "},
      {"empty", Reply{.body = ""}, "api.mmoui.com вернул непонятный ответ: "},
      {"truncated", Reply{.body = big, .cutAfter = 5000}, "нет связи с api.mmoui.com: "},
  };
  // A body that arrives whole but is not JSON is an answer that cannot be understood. One cut off
  // at 5000 bytes is a connection failure, even though what did arrive would not decode either.
  for (auto& b : bad) {
    fake->Route("api.mmoui.com", "/bad.json", b.reply);
    core::Error err = client->GetJSON(bg, "https://api.mmoui.com/bad.json", {}, dst);
    EXPECT_TRUE(err.text().starts_with(b.prefix)) << b.name << ": " << err.text();
  }

  // A body over the bound is cut there, so it no longer decodes.
  client->BodyLimit = 1000;
  fake->Route("api.mmoui.com", "/big.json", Reply{.body = big});
  core::Error err = client->GetJSON(bg, "https://api.mmoui.com/big.json", {}, dst);
  EXPECT_TRUE(err.text().starts_with("api.mmoui.com вернул непонятный ответ: ")) << err.text();
}

// Follows one stored entry through first fetch, revalidation, refusal, server failure and an
// answer without an ETag, then checks addresses with no usable entry. The order matters: the later
// steps compare with the entry the first call wrote.
TEST_F(HTTPClient, ETagCacheRevalidatesAndCoversRefusals) {
  const std::string url = "https://api.github.com/repos/example/HotkeyHalo/releases?per_page=1";
  // The route is matched on the path without its query, while the cache entry is named after the
  // full address.
  const std::string path = "/repos/example/HotkeyHalo/releases";
  testkit::Reply releases = testkit::FakeSites::Fixture("github/releases.json");
  releases.etag = "W/\"abc\"";
  fake->Route("api.github.com", path, releases);

  core::Value first;
  ASSERT_FALSE(client->GetJSONETag(bg, url, {}, first));
  EXPECT_EQ(first[0]["tag_name"], "v2.8.3");
  // The name is the SHA-1 of the whole address in hex, so two addresses differing only in their
  // query have separate entries.
  const auto file = Path("cache") / ("etag-" + core::HexDigest(core::Digest::SHA1, url) + ".json");
  EXPECT_EQ(Client::etagFileName(url), file.filename().string());
  auto entry = core::ParseJSON(core::ReadFile(file).value());
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ((*entry)["etag"], "W/\"abc\"");
  EXPECT_EQ((*entry)["body"], first);  // the body as JSON, not as a string
  EXPECT_FALSE(fake->Last("api.github.com")->HasHeader("If-None-Match"));

  // Unchanged: 304 without a body gives the stored answer.
  core::Value again;
  ASSERT_FALSE(client->GetJSONETag(bg, url, {}, again));
  EXPECT_EQ(fake->Last("api.github.com")->Header("If-None-Match"), "W/\"abc\"");
  EXPECT_EQ(again, first);

  // Refused or rate-limited with an entry: still the stored answer.
  for (int status : {403, 429}) {
    fake->Route("api.github.com", path, Reply{.status = status, .body = "{\"message\":\"API rate limit exceeded\"}"});
    core::Value limited;
    EXPECT_FALSE(client->GetJSONETag(bg, url, {}, limited)) << status;
    EXPECT_EQ(limited, first) << status;
  }
  // Other failures are not covered.
  fake->Route("api.github.com", path, Reply{.status = 500});
  core::Value failed;
  EXPECT_EQ(client->GetJSONETag(bg, url, {}, failed).text(), "api.github.com ответил 500");

  // A new answer without an ETag is returned and leaves the entry as it was.
  const std::string before = core::ReadFile(file).value();
  fake->Route("api.github.com", path, Reply{.body = "[{\"tag_name\":\"v3\"}]"});
  core::Value fresh;
  ASSERT_FALSE(client->GetJSONETag(bg, url, {}, fresh));
  EXPECT_EQ(fresh[0]["tag_name"], "v3");
  EXPECT_EQ(core::ReadFile(file).value(), before);

  // Without an entry a refusal is the status message; a damaged entry counts as none.
  fake->Route("api.github.com", path, Reply{.status = 403});
  const std::string other = "https://api.github.com/repos/example/Other/releases";
  fake->Route("api.github.com", "/repos/example/Other/releases", Reply{.status = 403});
  core::Value none;
  EXPECT_EQ(client->GetJSONETag(bg, other, {}, none).text(),
            "api.github.com ответил 403 (доступ запрещён: проверьте ключ или лимит запросов)");
  // The text breaks off after the body's colon and does not parse. The call must behave as if
  // there were no entry: no If-None-Match is sent, and the 403 comes through.
  Write("cache/" + Client::etagFileName(other), "{\"etag\":\"W/\\\"x\\\"\",\"body\":");
  EXPECT_TRUE(IsStatus(client->GetJSONETag(bg, other, {}, none), {403}));
  EXPECT_FALSE(fake->Last("api.github.com")->HasHeader("If-None-Match"));
  Write("cache/" + Client::etagFileName(other), "{\"etag\":\"\",\"body\":[1]}");
  EXPECT_TRUE(IsStatus(client->GetJSONETag(bg, other, {}, none), {403}));

  // An answer that is not JSON names the host.
  fake->Route("api.github.com", "/repos/example/Html/releases",
              Reply{.body = "<html>", .type = "text/html", .etag = "\"1\""});
  EXPECT_TRUE(client->GetJSONETag(bg, "https://api.github.com/repos/example/Html/releases", {}, none)
                  .text()
                  .starts_with("api.github.com вернул непонятный ответ: "));
}

// Twelve threads make eight calls each through one client, so 12 * 8 = 96 must succeed.
TEST_F(HTTPClient, ManyThreadsShareOneClient) {
  fake->Route("api.mmoui.com", "/v3/game/WOW/filelist.json", testkit::FakeSites::Fixture("wowi/filelist.json"));
  fake->Route("api.github.com", "/repos/example/HotkeyHalo/releases",
              testkit::FakeSites::Fixture("github/releases.json"));
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        core::Value dst;
        // Adding the thread's number makes each thread alternate between the two hosts, with
        // neighbouring threads starting on different ones.
        std::string url = (t + i) % 2 ? "https://api.mmoui.com/v3/game/WOW/filelist.json"
                                      : "https://api.github.com/repos/example/HotkeyHalo/releases";
        // An Error is false when the call succeeded. The array test also catches an answer mixed
        // up or lost between threads.
        if (!client->GetJSON(bg, url, {}, dst) && dst.is_array() && !dst.empty()) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 96);
}

TEST_F(HTTPClient, EnvironmentPointsTheClientAtTheFakeSites) {
  // The rules as a child process would get them, read through the ordinary start-up path.
  core::Endpoints saved = core::GetEndpoints();
  // The last argument lets setenv overwrite a value the process already has.
  for (const auto& [k, v] : fake->Env()) ::setenv(k.c_str(), v.c_str(), 1);
  auto e = core::Endpoints::FromEnvironment();
  ::unsetenv("QUORVANE_CONNECT_TO");
  ::unsetenv("QUORVANE_CA_FILE");
  // Asserted only after both variables are removed, so a failure here does not leave them set for
  // later tests.
  ASSERT_TRUE(e.ok());
  core::SetEndpoints(*e);
  fake->Route("api.tukui.org", "/v1/addons", testkit::FakeSites::Fixture("tukui/addons.json"));
  core::Value dst;
  core::Error err = client->GetJSON(bg, "https://api.tukui.org/v1/addons", {}, dst);
  // The saved endpoints go back before the result is asserted, for a failing ASSERT would leave
  // the test at once.
  core::SetEndpoints(saved);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(dst[0]["slug"], "elvui");
}

}  // namespace
}  // namespace quorvane::source
