// The server's side of the program's own update: the remembered answer, the tray's label, the
// notification of a new version, the watch, and the update action with its refusals. The update
// site is a fake; the install folder and the start of the setup program are the test's.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "config/store.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/version.h"
#include "manager/manager.h"
#include "server/server.h"
#include "server/serving.h"
#include "source/http/http.h"
#include "support/fakesites.h"
#include "support/sandbox.h"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using testkit::Reply;

const std::string kSetup = "#!/bin/sh\nexit 0\n";

class AppUpdateTest : public testkit::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    fake_ = std::make_unique<testkit::FakeSites>();
    fake_->Install();
    auto store = config::Store::Open(Path("data").string());
    ASSERT_TRUE(store.ok()) << store.error().text();
    store_ = *store;
    ASSERT_FALSE(store_->Claim());
    manager_ =
        std::make_unique<manager::Manager>(store_, source::NewClient(store_->CacheDir), manager::Sites::Adapters{});
    srv_.Listen(manager_.get());
    srv_->SetAppSetup(AppSetup{
        .InstallDir = [this]() -> core::Result<fs::path> { return Path("install"); },
        .Start =
            [this](const fs::path& setup, const fs::path& dir, bool minimized) {
              std::lock_guard lock(mu_);
              started_.push_back({setup, dir, minimized});
              return core::Error();
            },
        .QuitAfter = std::chrono::milliseconds(0),
    });
    Publish("99.0.0");
  }
  void TearDown() override {
    srv_.Reset();
    manager_.reset();
    fake_.reset();
    Sandbox::TearDown();
  }

  // The update site offers this version with a setup program that matches it.
  void Publish(const std::string& version) {
    core::Json doc{{"version", version},
                   {"installer", "https://quorvane.app/releases/Quorvane-Setup-" + version},
                   {"installer_sha256", core::HexDigest(core::Digest::SHA256, kSetup)},
                   {"installer_size", kSetup.size()},
                   {"changes", core::Json::array({core::Json{{"version", version}, {"items", {"better"}}}})}};
    fake_->Route("quorvane.app", "/download/latest.json", Reply{.body = doc.dump()});
    fake_->Route("quorvane.app", "/releases/Quorvane-Setup-" + version,
                 Reply{.body = kSetup, .type = "application/octet-stream"});
  }
  int Checks() { return fake_->Count("quorvane.app", "/download/latest.json"); }

  // A control record whose interface is hidden or not, and that notes what it is asked.
  void Controls(bool hidden) {
    Control c;
    c.Hidden = [this] { return hidden_.load(); };
    c.Notify = [this](const std::string& title, const std::string& text) {
      std::lock_guard lock(mu_);
      notes_.push_back(title + " | " + text);
    };
    c.Quit = [this] { quits_++; };
    c.Activate = [this] { activations_++; };
    hidden_ = hidden;
    srv_->SetControl(c);
  }
  std::vector<std::string> Notes() {
    std::lock_guard lock(mu_);
    return notes_;
  }
  struct Started {
    fs::path setup, dir;
    bool minimized;
  };
  std::vector<Started> StartedSetups() {
    std::lock_guard lock(mu_);
    return started_;
  }

  std::string Serve() {
    srv_.Serve();
    return srv_->URL();
  }

  std::unique_ptr<testkit::FakeSites> fake_;
  std::shared_ptr<config::Store> store_;
  std::unique_ptr<manager::Manager> manager_;
  Serving srv_;
  std::mutex mu_;
  std::vector<std::string> notes_;
  std::vector<Started> started_;
  std::atomic<bool> hidden_{false};
  std::atomic<int> quits_{0}, activations_{0};
  core::Context ctx_ = core::Context::Background();
};

TEST_F(AppUpdateTest, NewVersionIsToldOnceAndOnlyWhileTheInterfaceIsHidden) {
  Controls(true);
  ASSERT_TRUE(srv_->refreshAppUpdate(ctx_).ok());
  ASSERT_TRUE(srv_->refreshAppUpdate(ctx_).ok());  // the next hour: the same version
  EXPECT_EQ(Notes(), std::vector<std::string>{"Доступна версия 99.0.0 | Нажмите, чтобы посмотреть, что нового"});

  // Seen while the window is on screen: the page shows it, and the tray never tells it later.
  Publish("99.1.0");
  hidden_ = false;
  ASSERT_TRUE(srv_->refreshAppUpdate(ctx_).ok());
  hidden_ = true;
  ASSERT_TRUE(srv_->refreshAppUpdate(ctx_).ok());
  EXPECT_EQ(Notes().size(), 1u);

  Publish("99.2.0");
  ASSERT_TRUE(srv_->refreshAppUpdate(ctx_).ok());
  EXPECT_EQ(Notes().back(), "Доступна версия 99.2.0 | Нажмите, чтобы посмотреть, что нового");
  EXPECT_EQ(Notes().size(), 2u);
}

TEST_F(AppUpdateTest, AnswerIsRememberedForThePageAndTheTray) {
  EXPECT_EQ(srv_->AppUpdateLabel(), "Проверить обновления");
  // Nothing remembered yet: the first request asks the site.
  auto first = srv_->AppRelease(ctx_, false);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->Latest, "99.0.0");
  EXPECT_EQ(srv_->AppUpdateLabel(), "Обновить до 99.0.0");
  Publish("99.1.0");
  EXPECT_EQ(srv_->AppRelease(ctx_, false)->Latest, "99.0.0");
  EXPECT_EQ(Checks(), 1);
  EXPECT_EQ(srv_->AppRelease(ctx_, true)->Latest, "99.1.0");
  EXPECT_EQ(Checks(), 2);

  // A failed check changes nothing that was remembered.
  fake_->Route("quorvane.app", "/download/latest.json", Reply{.status = 500});
  EXPECT_FALSE(srv_->AppRelease(ctx_, true).ok());
  EXPECT_EQ(srv_->AppUpdateLabel(), "Обновить до 99.1.0");
  // A release that is not newer is remembered too, and the label goes back.
  Publish(std::string(core::Version()));
  ASSERT_TRUE(srv_->AppRelease(ctx_, true).ok());
  EXPECT_EQ(srv_->AppUpdateLabel(), "Проверить обновления");

  // The tray's item brings the window forward (the page's wait for events gets the ask: see the
  // links tests).
  Controls(true);
  srv_->AskAppUpdate();
  EXPECT_EQ(activations_, 1);
}

TEST_F(AppUpdateTest, WatchLogsFailuresAndGoesOn) {
  fake_->Route("quorvane.app", "/download/latest.json", Reply{.status = 503});
  auto [ctx, cancel] = core::WithCancel(ctx_);
  ::testing::internal::CaptureStderr();
  std::thread watch(
      [this, ctx = ctx] { srv_->WatchAppUpdates(ctx, std::chrono::milliseconds(0), std::chrono::milliseconds(1)); });
  testkit::Until([&] { return Checks() >= 3; }, std::chrono::seconds(20), "the watch to ask three times");
  Publish("99.0.0");
  const int before = Checks();
  testkit::Until([&] { return srv_->AppUpdateLabel() == "Обновить до 99.0.0"; }, std::chrono::seconds(20),
                 "the watch to find the new version");
  cancel();
  watch.join();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_GT(Checks(), before);
  // Each line: the local date and time, then the message.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d update check: \S)"))) << log;
  EXPECT_NE(log.find("503"), std::string::npos) << log;
}

TEST_F(AppUpdateTest, UpdateStartsTheVerifiedSetupProgramAndQuits) {
  Controls(true);
  ::testing::internal::CaptureStderr();
  auto rel = srv_->UpdateApp(ctx_);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rel.ok()) << rel.error().text();
  EXPECT_EQ(rel->Latest, "99.0.0");
  const fs::path setup = fs::path(store_->CacheDir) / "update" / "Quorvane-Setup-99.0.0";
  auto started = StartedSetups();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].setup, setup);
  EXPECT_EQ(started[0].dir, Path("install"));
  EXPECT_TRUE(started[0].minimized) << "the window is in the tray: the new copy starts there too";
  EXPECT_NE(log.find(" updating to 99.0.0 with " + setup.string() + "\n"), std::string::npos) << log;
  testkit::Until([&] { return quits_ == 1; }, std::chrono::seconds(10), "the program to quit");

  // The program is on its way out: nothing starts a second setup program.
  auto again = srv_->UpdateApp(ctx_);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "обновление программы уже идёт");
  EXPECT_EQ(StartedSetups().size(), 1u);
}

TEST_F(AppUpdateTest, RefusalsLeaveTheProgramFreeToTryAgain) {
  Controls(false);
  // Addons are being installed: the setup program is fetched, but not started.
  srv_->Busy(1);
  auto busy = srv_->UpdateApp(ctx_);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().text(), "сначала дождитесь конца установки аддонов");
  EXPECT_TRUE(fs::exists(fs::path(store_->CacheDir) / "update" / "Quorvane-Setup-99.0.0"));
  srv_->Busy(-1);

  // No install to update.
  srv_->SetAppSetup(AppSetup{.InstallDir = []() -> core::Result<fs::path> { return core::Error::New("not installed"); },
                             .Start = [](const fs::path&, const fs::path&, bool) { return core::Error(); }});
  EXPECT_EQ(srv_->UpdateApp(ctx_).error().text(), "not installed");
  EXPECT_TRUE(StartedSetups().empty());
  EXPECT_EQ(quits_, 0);

  // Nothing newer.
  Publish(std::string(core::Version()));
  srv_->SetAppSetup(
      AppSetup{.InstallDir = [this]() -> core::Result<fs::path> { return Path("install"); },
               .Start = [](const fs::path&, const fs::path&, bool) { return core::Error::New("no exec"); }});
  EXPECT_EQ(srv_->UpdateApp(ctx_).error().text(), "установлена последняя версия, " + std::string(core::Version()));
  // The setup program cannot be started.
  Publish("99.0.0");
  EXPECT_EQ(srv_->UpdateApp(ctx_).error().text(), "no exec");
  EXPECT_EQ(quits_, 0);
}

TEST_F(AppUpdateTest, SecondUpdateWhileOneRunsIsRefusedAtOnce) {
  Controls(false);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  fake_->Route("quorvane.app", "/releases/Quorvane-Setup-99.0.0", [gate](const testkit::FakeRequest&) {
    gate.wait();
    return Reply{.body = kSetup, .type = "application/octet-stream"};
  });
  // The page that asked goes away: the download goes on all the same.
  auto [page_ctx, drop] = core::WithCancel(ctx_);
  auto first = std::async(std::launch::async, [this, ctx = page_ctx] { return srv_->UpdateApp(ctx); });
  testkit::Until([&] { return fake_->Count("quorvane.app", "/releases/Quorvane-Setup-99.0.0") == 1; },
                 std::chrono::seconds(20), "the first update to start its download");
  drop();
  auto second = srv_->UpdateApp(ctx_);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(), "обновление программы уже идёт");
  release.set_value();
  auto rel = first.get();
  ASSERT_TRUE(rel.ok()) << rel.error().text();
  EXPECT_EQ(StartedSetups().size(), 1u);
  EXPECT_FALSE(StartedSetups()[0].minimized);
}

TEST_F(AppUpdateTest, RoutesAnswerThePage) {
  const std::string url = Serve();
  httplib::Client c(url.substr(0, url.size() - 1));
  c.set_read_timeout(std::chrono::seconds(30));
  const std::string host = url.substr(std::string("http://").size(), url.size() - std::string("http://").size() - 1);
  httplib::Headers h{{"X-Token", srv_->Token()}, {"Host", host}};

  auto got = c.Get("/api/appupdate?fresh=1", h);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->status, 200) << got->body;
  auto j = core::ParseJSON(got->body);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ((*j)["current"], std::string(core::Version()));
  EXPECT_EQ((*j)["latest"], "99.0.0");
  EXPECT_EQ((*j)["newer"], true);
  EXPECT_EQ((*j)["changes"], core::Value::parse(R"([{"version":"99.0.0","items":["better"]}])"));

  Publish(std::string(core::Version()));
  auto refused = c.Post("/api/appupdate", h, "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, "{\"error\":\"установлена последняя версия, " + std::string(core::Version()) + "\"}\n");
  // Without the page's token nothing happens.
  auto forged = c.Post("/api/appupdate", httplib::Headers{{"Host", host}}, "{}", "application/json");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
  EXPECT_TRUE(StartedSetups().empty());
}

}  // namespace
}  // namespace quorvane::server
