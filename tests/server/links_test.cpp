// The link queue and its long wait, the hand-off route, and the announcement another start reads.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "platform/secret.h"
#include "server/routes.h"
#include "server/server.h"
#include "server/serving.h"
#include "support/sandbox.h"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Until;

// Serving keeps only a span of this table for its thread, so the table has to outlive the server;
// at namespace scope it does.
const Route kRoutes[] = {
    {"GET", "/api/ping", handlePing},
    {"GET", "/api/links", handleLinks},
    {"POST", "/api/handoff", handleHandoff},
};

// A status of 0 means that no answer came at all, for instance because the read timed out.
struct Got {
  int status = 0;
  std::string body;
};

class LinksTest : public testkit::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // Listen creates the server and fixes its port, but nothing is served until Serve. Setting the
    // control in between means that no request can arrive before the hook is in place.
    srv_.Listen();
    port_ = srv_.Port();
    Control c;
    // The hook is called while the server handles a request or an event, possibly on another
    // thread, hence the atomic counter.
    c.Activate = [this] { ++activated_; };
    srv_->SetControl(c);
    srv_.Serve(kRoutes);
  }
  void TearDown() override {
    // The server stops before the sandbox is taken down, so no request is still running by then.
    srv_.Stop();
    Sandbox::TearDown();
  }
  Got Call(const std::string& method, const std::string& path, const std::string& body = "") {
    httplib::Client c("127.0.0.1", port_);
    // A wait that nothing answers ends here after 30 s as an empty Got, so a lost wake-up fails
    // the test instead of hanging it.
    c.set_read_timeout(30s);
    httplib::Headers h{{"Host", "127.0.0.1:" + std::to_string(port_)}, {"X-Token", srv_->Token()}};
    auto r = method == "GET" ? c.Get(path.c_str(), h) : c.Post(path.c_str(), h, body, "application/json");
    return r ? Got{r->status, r->body} : Got{};
  }
  // A page's wait, on its way.
  std::future<Got> Wait() {
    // The future of std::async blocks in its destructor until the call has ended, so a wait that
    // is dropped unanswered holds the test up until the read timeout.
    return std::async(std::launch::async, [this] { return Call("GET", "/api/links"); });
  }
  void WaitersAre(std::size_t n) {
    // Tests call this before they fire an event. Otherwise the event could come before the page,
    // and the answer would show the queue at work rather than the wake-up.
    Until([&] { return srv_->Waits() == n; }, 10s, "pages waiting: " + std::to_string(n));
  }
  Serving srv_;
  int port_ = 0;
  std::atomic<int> activated_{0};
};

constexpr const char* kNothing = "{\"links\":null,\"changed\":false,\"appUpdate\":false}\n";

TEST_F(LinksTest, LinksQueuedBeforeThePageComeTogetherInOrder) {
  for (const char* l : {"quorvane://install?source=wowi&id=1", "quorvane://install?source=wowi&id=2",
                        "quorvane://install?source=wowi&id=3"}) {
    // No page is waiting yet, so the server has to hold all three links until the request below
    // takes them in one answer.
    srv_->QueueLink(l);
  }
  Got got = Call("GET", "/api/links");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body,
            "{\"links\":[\"quorvane://install?source=wowi&id=1\",\"quorvane://install?source=wowi&id=2\","
            "\"quorvane://install?source=wowi&id=3\"],\"changed\":false,\"appUpdate\":false}\n");
}

// A waiting page is answered by whatever comes first, at once; the wait holds no worker.
TEST_F(LinksTest, AWaitingPageIsWokenByLinksAndEvents) {
  struct Case {
    const char* name;
    std::function<void()> event;
    std::string body;
    // Only the request from the tray also brings the window forward; links and changes leave the
    // count at 0.
    int activations;
  } cases[] = {
      {"link", [&] { srv_->QueueLink("quorvane://install?source=wowi&id=7"); },
       "{\"links\":[\"quorvane://install?source=wowi&id=7\"],\"changed\":false,\"appUpdate\":false}\n", 0},
      {"changed by an assistant", [&] { srv_->NotifyChanged(); },
       "{\"links\":null,\"changed\":true,\"appUpdate\":false}\n", 0},
      {"update asked from the tray", [&] { srv_->AskAppUpdate(); },
       "{\"links\":null,\"changed\":false,\"appUpdate\":true}\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through all the cases, so the count starts afresh for each.
    activated_ = 0;
    auto page = Wait();
    WaitersAre(1);
    c.event();
    ASSERT_EQ(page.wait_for(10s), std::future_status::ready);
    Got got = page.get();
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(activated_, c.activations);
  }
  // Far more waiting pages than workers: the program still answers.
  std::vector<std::future<Got>> pages;
  for (int i = 0; i < 150; ++i) pages.push_back(Wait());
  WaitersAre(150);
  EXPECT_EQ(Call("GET", "/api/ping").status, 200);
  // Each event goes to one page (the first to take it); the others go on waiting.
  srv_->NotifyChanged();
  // Starting at 1 gives 149 links, which together with the one change make 150 events for 150
  // waiting pages.
  for (int i = 1; i < 150; ++i) srv_->QueueLink("quorvane://install?source=wowi&id=" + std::to_string(i));
  int changed = 0, links = 0;
  for (auto& p : pages) {
    Got got = p.get();
    // The comparison adds 1 when the text is found and 0 when it is not.
    changed += got.body.find("\"changed\":true") != std::string::npos;
    links += got.body.find("\"links\":[\"quorvane") != std::string::npos;
  }
  EXPECT_EQ(changed, 1);
  // Had two events been folded into one answer, this count would fall short and some page would
  // have waited in vain.
  EXPECT_EQ(links, 149);
}

TEST_F(LinksTest, WhatAPageThatWentAwayMissedWaitsForTheNext) {
  {
    // This client is the test's own, not one made inside Call, so that it can be stopped from here
    // while its request is waiting.
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30s);
    auto gone = std::async(std::launch::async, [&] {
      return c.Get("/api/links", {{"Host", "127.0.0.1:" + std::to_string(port_)}, {"X-Token", srv_->Token()}});
    });
    WaitersAre(1);
    c.stop();  // the page closes
    // The request has to return before the client it uses goes out of scope.
    gone.wait();
  }
  // The link is queued only after the server has let go of the lost wait, so it cannot be given to
  // a page that is no longer there.
  WaitersAre(0);
  srv_->QueueLink("quorvane://install?source=github&id=a/b");
  EXPECT_EQ(Call("GET", "/api/links").body,
            "{\"links\":[\"quorvane://install?source=github&id=a/b\"],\"changed\":false,\"appUpdate\":false}\n");
}

TEST_F(LinksTest, HandoffQueuesValidLinksAndBringsTheWindowForward) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;
    int activations;
  } cases[] = {
      {"link", R"({"link":"quorvane://install?source=wowi&id=12345"})", 200, "{\"ok\":true}\n", 1},
      {"no link: only brought forward", R"({"link":""})", 200, "{\"ok\":true}\n", 1},
      {"field name in any case", R"({"LINK":"quorvane://install?source=curseforge&id=9"})", 200, "{\"ok\":true}\n", 1},
      {"bad link", R"({"link":"quorvane://install?source=wowi&id=12345abc"})", 400,
       "{\"error\":\"неверный номер проекта \\\"12345abc\\\"\"}\n", 0},
      {"not a link", R"({"link":"https://example.com"})", 400, "{\"error\":\"это не ссылка Quorvane\"}\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    activated_ = 0;
    Got got = Call("POST", "/api/handoff", c.body);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.answer);
    EXPECT_EQ(activated_, c.activations);
  }
  // Only the two valid links are in the queue, in the order they were handed over; the empty one
  // and the refused ones left nothing behind.
  EXPECT_EQ(Call("GET", "/api/links").body,
            "{\"links\":[\"quorvane://install?source=wowi&id=12345\",\"quorvane://install?source=curseforge&id=9\"],"
            "\"changed\":false,\"appUpdate\":false}\n");
}

// ---- the announcement ----

class InstanceTest : public LinksTest {
 protected:
  fs::path File() { return Path("cache/instance.json"); }
  // Writes the file as some other copy might have left it, with any process id, address and token.
  void Announced(long long pid, const std::string& url, const std::string& token) {
    Write("cache/instance.json", core::Json{{"pid", pid}, {"url", url}, {"token", token}}.dump());
  }
  // A port nobody listens on any more.
  int DeadPort() {
    auto l = Server::Listen(nullptr, 0);
    // The server ends with this function and frees its port, so only the number is kept. stoi
    // stops at the first character that is no digit, so "47000/" gives 47000.
    std::string url = (*l)->URL();
    return std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
  }
};

TEST_F(InstanceTest, TheAnnouncementIsSealedPrivateAndWithdrawnOnlyWhileOurs) {
  // Announcing does not create the folder; the retry test below depends on a missing one making
  // the write fail.
  fs::create_directories(Path("cache"));
  auto undo = srv_->Announce(Path("cache").string());
  ASSERT_TRUE(undo.ok()) << undo.error().text();
  auto j = core::ParseJSON(*core::ReadFile(File()));
  ASSERT_TRUE(j.ok());
  EXPECT_EQ((*j)["pid"], ::getpid());
  EXPECT_EQ((*j)["url"], srv_->URL());
  const std::string sealed = (*j)["token"];
  EXPECT_TRUE(sealed.starts_with("dpapi:")) << sealed;
  // The token must not be readable anywhere inside the sealed text, and unsealing must give back
  // exactly the same one.
  EXPECT_EQ(sealed.find(srv_->Token()), std::string::npos);
  EXPECT_EQ(*platform::Unprotect(sealed), srv_->Token());
  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for the others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // This process's own announcement is no other copy.
  EXPECT_FALSE(Running(Path("cache").string()));
  (*undo)();
  EXPECT_FALSE(fs::exists(File()));

  auto again = srv_->Announce(Path("cache").string());
  ASSERT_TRUE(again.ok());
  Announced(::getpid() + 1, srv_->URL(), srv_->Token());  // a later copy took over
  (*again)();
  // The file names another process by now, so the older undo has to leave it; removing it would
  // hide the copy that took over.
  EXPECT_TRUE(fs::exists(File()));
}

TEST_F(InstanceTest, ALaterStartFindsTheAnsweringCopyAndHandsItsLink) {
  auto sealed = platform::Protect(srv_->Token());
  ASSERT_TRUE(sealed.ok());
  for (const std::string& token : {*sealed, srv_->Token()}) {  // an unsealed token is read as it is
    // The server under test lives in this very process, and an announcement with its own id would
    // count as no other copy. Id 1 makes it look like somebody else's.
    Announced(1, srv_->URL(), token);
    EXPECT_TRUE(Running(Path("cache").string()));
    activated_ = 0;
    EXPECT_TRUE(Handoff(Path("cache").string(), "quorvane://install?source=wowi&id=5"));
    EXPECT_EQ(activated_, 1);
  }
  // The loop ran once with the sealed and once with the plain token, so the same link was queued
  // twice.
  EXPECT_EQ(Call("GET", "/api/links").body,
            "{\"links\":[\"quorvane://install?source=wowi&id=5\",\"quorvane://install?source=wowi&id=5\"],"
            "\"changed\":false,\"appUpdate\":false}\n");
  EXPECT_TRUE(fs::exists(File()));
}

TEST_F(InstanceTest, AnnouncementsOfNoLiveCopyOfOursAreNoCopy) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(DeadPort()) + "/";
  const std::string p = std::to_string(port_);
  const std::string token = srv_->Token();
  // Most of these lead to the live server or look as if they did. In "user part" the text before
  // the @ is only user information, so the host is really example.com.
  struct Case {
    const char* name;
    std::string file;
    bool removed_by_handoff;  // nobody answered: the copy crashed
  } cases[] = {
      {"crashed copy", core::Json{{"pid", 999999}, {"url", dead}, {"token", token}}.dump(), true},
      {"wrong token", core::Json{{"pid", 1}, {"url", "http://127.0.0.1:" + p + "/"}, {"token", "ab"}}.dump(), false},
      {"other host", core::Json{{"pid", 1}, {"url", "http://example.com:" + p + "/"}, {"token", token}}.dump(), false},
      {"user part", core::Json{{"pid", 1}, {"url", "http://127.0.0.1:" + p + "@example.com/"}, {"token", token}}.dump(),
       false},
      {"a path", core::Json{{"pid", 1}, {"url", "http://127.0.0.1:" + p + "/x/"}, {"token", token}}.dump(), false},
      {"sealed for someone else", core::Json{{"pid", 1}, {"url", srv_->URL()}, {"token", "dpapi:AAAA"}}.dump(), false},
      {"garbage", "{not json", false},
      {"no pid", core::Json{{"url", srv_->URL()}, {"token", token}}.dump(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("cache/instance.json", c.file);
    activated_ = 0;
    EXPECT_FALSE(Running(Path("cache").string()));
    EXPECT_TRUE(fs::exists(File())) << "only a hand-off removes an announcement";
    EXPECT_FALSE(Handoff(Path("cache").string(), ""));
    // Only the crashed copy loses its file. In the other cases the file stays, even where its
    // content is useless.
    EXPECT_EQ(fs::exists(File()), !c.removed_by_handoff);
    // The server under test must not have been brought forward by any announcement that was turned
    // down.
    EXPECT_EQ(activated_, 0);
  }
  // A link in place of the file is not followed.
  Write("elsewhere.json", core::Json{{"pid", 1}, {"url", srv_->URL()}, {"token", token}}.dump());
  // The file of the last case has to go first, since a symlink cannot be created under a name that
  // exists.
  fs::remove(File());
  // What the link points to is a good announcement of the live server, so the link itself is the
  // only reason to refuse it.
  fs::create_symlink(Path("elsewhere.json"), File());
  EXPECT_FALSE(Running(Path("cache").string()));
  // Nor a pipe, which would never end.
  fs::remove(File());
  // Opening a pipe for reading normally blocks until somebody opens it for writing, and here
  // nobody does.
  ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
  EXPECT_FALSE(Running(Path("cache").string()));
  EXPECT_FALSE(Handoff(Path("cache").string(), ""));
}

TEST_F(InstanceTest, AnAnnouncementThatCannotBeWrittenIsRetriedUntilItIs) {
  const std::string folder = Path("later/cache").string();  // missing: the write fails
  // The first attempt fails because the folder is missing, and the next ones follow every 20 ms.
  // The returned function ends the retries and withdraws what was written.
  auto stop = srv_->KeepAnnounced(folder, 20ms);
  EXPECT_FALSE(fs::exists(folder + "/instance.json"));
  fs::create_directories(folder);
  Until([&] { return fs::exists(folder + "/instance.json"); }, 10s, "the announcement was never retried");
  stop();
  EXPECT_FALSE(fs::exists(folder + "/instance.json"));
  stop();  // once only
}

}  // namespace
}  // namespace quorvane::server
