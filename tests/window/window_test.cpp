// The window and its tray on a real (virtual) display and a private session bus: a test page served
// here drives the window through the page's messages, a fake tray host and notification service
// record what the window tells the desktop.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/fake_desktop.h"
#include "window/text.h"
#include "window/window.h"

namespace quorvane::testkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path g_bin;  // holds the stand-in for the desktop's opener, first on PATH

// The test's page: it takes commands from the test ("post:<message>" posts to the window, "nav:<url>"
// moves the page) and reports back what happened ("loaded", "echo:<answer>").
class PageServer {
 public:
  PageServer() {
    srv_.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      ++loads_;
      res.set_content(R"html(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#2a6;font:20px sans-serif">
<a id="away" href="http://example.invalid/elsewhere" style="display:block;height:100vh;color:#fff">Test page</a>
<script>
const host = window.webkit.messageHandlers.quorvane;
const log = (m) => fetch('/log?m=' + encodeURIComponent(m));
localStorage.setItem('seen', 'yes');
log('loaded');
(async () => {
  for (;;) {
    const cmd = await (await fetch('/next')).text();
    if (cmd.startsWith('post:')) host.postMessage(cmd.slice(5)).then((e) => log('echo:' + e));
    if (cmd.startsWith('nav:')) location.href = cmd.slice(4);
  }
})();
</script></body></html>)html",
                      "text/html");
    });
    srv_.Get("/next", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, 5s, [this] { return !commands_.empty(); });
      std::string cmd;
      if (!commands_.empty()) {
        cmd = commands_.front();
        commands_.pop_front();
      }
      res.set_content(cmd, "text/plain");
    });
    srv_.Get("/log", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      log_.push_back(req.get_param_value("m"));
      res.set_content("", "text/plain");
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  ~PageServer() {
    srv_.stop();
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  void Send(const std::string& cmd) {
    {
      std::lock_guard lock(mu_);
      commands_.push_back(cmd);
    }
    cv_.notify_all();
  }
  bool Logged(const std::string& m) {
    std::lock_guard lock(mu_);
    return std::count(log_.begin(), log_.end(), m) > 0;
  }
  int Count(const std::string& m) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(log_.begin(), log_.end(), m));
  }
  int Loads() const { return loads_.load(); }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> commands_;
  std::vector<std::string> log_;
  std::atomic<int> loads_{0};
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quorvane-window-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::remove(g_bin / "opened.txt");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  window::Options Base() {
    window::Options o;
    o.Title = "Quorvane";
    o.URL = page_.URL();
    o.DataDir = (dir_ / "webview").string();
    o.Width = 1180;
    o.Height = 800;
    o.MinWidth = 900;
    o.MinHeight = 560;
    o.Shown = [this] { ++shown_; };
    o.ShowAfter = 10min;  // the page's "ready" brings the window up; one test checks the fallback
    return o;
  }

  // Runs the window on this thread and `script` on another once the window is ready; the window is
  // closed when the script is done (unless it was closed already).
  core::Error Run(window::Options o, std::function<void(window::Control)> script) {
    std::thread t;
    o.Ready = [&t, script](window::Control c) {
      t = std::thread([c, script] {
        script(c);
        c.Quit();
      });
    };
    core::Error err = window::Open(std::move(o));
    if (t.joinable()) t.join();
    return err;
  }

  std::optional<XWindow> Win() { return XWindow::Find(title_, ::getpid()); }
  bool Visible() {
    auto w = Win();
    return w && w->Viewable();
  }
  std::string Opened() {
    std::ifstream in(g_bin / "opened.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A round trip through the window's queue: once the notification arrives, everything queued
  // before it has run.
  void Settle(const window::Control& c, FakeDesktop& desk) {
    const std::string mark = "mark " + std::to_string(++marks_);
    c.Notify("Quorvane", mark);
    ASSERT_TRUE(Eventually([&] {
      for (const auto& n : desk.Notifications()) {
        if (n.body == mark) return true;
      }
      return false;
    })) << mark;
  }
  static std::string Item(FakeDesktop& desk) {
    std::string service;
    EXPECT_TRUE(Eventually([&] { return !desk.Registrations().empty(); })) << "the tray item never registered";
    auto r = desk.Registrations();
    return r.empty() ? "" : r.back();
  }

  fs::path dir_;
  std::string title_ = "Quorvane";
  PageServer page_;
  std::atomic<int> shown_{0};
  int marks_ = 0;
};

TEST_F(WindowTest, ComesUpWhenThePageIsReadyAndAnswersEveryMessage) {
  FakeDesktop desk;
  window::Options o = Base();
  o.Width = 3000;  // more than the screen: fitted to it
  o.Height = 2000;
  core::Error err = Run(o, [&](window::Control c) {
    ASSERT_TRUE(Eventually([&] { return page_.Logged("loaded"); })) << "the page never loaded";
    EXPECT_FALSE(Visible()) << "shown before the page was ready";
    EXPECT_TRUE(c.Hidden());

    page_.Send("post:ready");
    ASSERT_TRUE(Eventually([&] { return Visible(); }));
    EXPECT_TRUE(Eventually([&] { return page_.Logged("echo:ready"); })) << "no echo";
    EXPECT_FALSE(c.Hidden());
    EXPECT_TRUE(Eventually([&] { return shown_.load() == 1; }));

    // A second "ready" changes nothing; the echo is always sent.
    page_.Send("post:ready");
    EXPECT_TRUE(Eventually([&] { return page_.Count("echo:ready") == 2; }));
    page_.Send("post:something:else");
    EXPECT_TRUE(Eventually([&] { return page_.Logged("echo:something:else"); }));
    EXPECT_EQ(shown_.load(), 1);

    auto w = Win();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Geometry().width, 1280);  // the screen of tests/support/desktop-session
    EXPECT_EQ(w->Geometry().height, 900);
    EXPECT_EQ(w->MinSize().width, 900);
    EXPECT_EQ(w->MinSize().height, 560);
    // The page draws a moment after the window comes up.
    XWindow::Shot shot;
    EXPECT_TRUE(Eventually([&] {
      shot = w->Capture();
      return shot.Pixel(shot.width - 5, shot.height - 5) == 0x22aa66u;
    })) << "the page is not what the window shows: "
        << std::hex << shot.Pixel(shot.width - 5, shot.height - 5);
    EXPECT_GT(shot.Colours(), 10u);

    // One window per process.
    core::Error again = window::Open(Base());
    EXPECT_EQ(again.text(), "the window is already open");
  });
  EXPECT_FALSE(err) << err.text();
  EXPECT_FALSE(Win() && Win()->Viewable());
  // The web view keeps its own data (local storage here) in the data folder.
  EXPECT_TRUE(fs::exists(dir_ / "webview/data")) << "no web view data in " << dir_;
}

TEST_F(WindowTest, ComesUpAfterFourSecondsWhenThePageNeverSaysReady) {
  FakeDesktop desk;
  std::chrono::steady_clock::time_point ready;
  window::Options o = Base();
  o.ShowAfter = window::Options{}.ShowAfter;
  core::Error err = Run(o, [&](window::Control) {
    ready = std::chrono::steady_clock::now();
    ASSERT_TRUE(Eventually([&] { return page_.Logged("loaded"); }));
    ASSERT_TRUE(Eventually([&] { return Visible(); }, 20s));
    EXPECT_GE(std::chrono::steady_clock::now() - ready, 4s);
    EXPECT_TRUE(Eventually([&] { return shown_.load() == 1; }));
  });
  EXPECT_FALSE(err) << err.text();
}

TEST_F(WindowTest, PostponedPageLoadsOnTheTrayClickAndOnlyOnce) {
  FakeDesktop desk;
  auto [later, fire] = core::WithCancel(core::Context::Background());
  window::Options o = Base();
  o.Later = later;
  o.CloseToTray = [] { return true; };
  core::Error err = Run(o, [&](window::Control c) {
    std::string item = Item(desk);
    Settle(c, desk);
    EXPECT_EQ(page_.Loads(), 0) << "loaded before the signal";
    EXPECT_FALSE(Visible());

    desk.ActivateItem(item);  // the user clicks the icon before the system has settled
    ASSERT_TRUE(Eventually([&] { return page_.Logged("loaded"); }));
    page_.Send("post:ready");
    ASSERT_TRUE(Eventually([&] { return Visible(); })) << "a click on the icon must bring the window up";
    EXPECT_TRUE(Eventually([&] { return shown_.load() == 1; }));

    fire();  // the signal comes later: nothing more happens
    Settle(c, desk);
    EXPECT_EQ(page_.Loads(), 1);
    EXPECT_TRUE(Visible());
  });
  EXPECT_FALSE(err) << err.text();
}

TEST_F(WindowTest, PostponedPageLoadsOnTheSignalAndStaysInTheTray) {
  FakeDesktop desk;
  auto [later, fire] = core::WithCancel(core::Context::Background());
  window::Options o = Base();
  o.Later = later;
  core::Error err = Run(o, [&](window::Control c) {
    Item(desk);
    fire();
    ASSERT_TRUE(Eventually([&] { return page_.Logged("loaded"); }));
    page_.Send("post:ready");
    ASSERT_TRUE(Eventually([&] { return page_.Logged("echo:ready"); }));
    Settle(c, desk);
    EXPECT_FALSE(Visible()) << "a start for the tray shows nothing by itself";
    EXPECT_EQ(shown_.load(), 0);
    EXPECT_TRUE(c.Hidden());
  });
  EXPECT_FALSE(err) << err.text();
}

TEST_F(WindowTest, ClosingHidesIntoTheTrayWithTheHintOnce) {
  FakeDesktop desk;
  window::Options o = Base();
  o.CloseToTray = [] { return true; };
  core::Error err = Run(o, [&](window::Control c) {
    std::string item = Item(desk);
    page_.Send("post:ready");
    ASSERT_TRUE(Eventually([&] { return Visible(); }));

    Win()->RequestClose();
    ASSERT_TRUE(Eventually([&] { return !Visible(); })) << "not hidden on close";
    EXPECT_TRUE(c.Hidden());
    auto hint = [&] {
      int n = 0;
      for (const auto& x : desk.Notifications()) n += x.body == window::kTrayHint;
      return n;
    };
    ASSERT_TRUE(Eventually([&] { return hint() == 1; }));
    Notification first;
    for (const auto& x : desk.Notifications()) {
      if (x.body == window::kTrayHint) first = x;
    }
    EXPECT_EQ(first.summary, "Quorvane");
    EXPECT_TRUE(first.image) << "the notification carries the program's icon";

    desk.InvokeDefault(first.id);  // a click on the hint opens the window
    ASSERT_TRUE(Eventually([&] { return Visible(); }));
    EXPECT_TRUE(Eventually([&] { return shown_.load() == 2; }));

    Win()->RequestClose();
    ASSERT_TRUE(Eventually([&] { return !Visible(); }));
    desk.ActivateItem(item);
    ASSERT_TRUE(Eventually([&] { return Visible(); }));
    Settle(c, desk);
    EXPECT_EQ(hint(), 1) << "the hint is given once per run";

    desk.Click(item, window::kExit);  // "Выход" ends the window
    EXPECT_TRUE(Eventually([&] { return !Win(); }));
  });
  EXPECT_FALSE(err) << err.text();
}

TEST_F(WindowTest, ClosingEndsTheWindowWithoutTheSettingOrWithoutATray) {
  struct Case {
    const char* name;
    bool tray;
    bool to_tray;
  } cases[] = {
      {"setting off", true, false},
      {"no tray on the desktop", false, true},
  };
  for (const auto& k : cases) {
    FakeDesktop desk(FakeDesktop::Config{.tray = k.tray});
    PageServer page;  // a page of its own: the last one's waiting requests would take the commands
    window::Options o = Base();
    o.URL = page.URL();
    o.CloseToTray = [k] { return k.to_tray; };
    std::atomic<bool> closed{false};
    core::Error err = Run(o, [&](window::Control) {
      page.Send("post:ready");
      ASSERT_TRUE(Eventually([&] { return Visible(); })) << k.name;
      Win()->RequestClose();
      closed = Eventually([&] { return !Win(); });
    });
    EXPECT_TRUE(closed.load()) << k.name;
    EXPECT_FALSE(err) << k.name << ": " << err.text();
  }
}

TEST_F(WindowTest, AttentionNotifiesWhileHiddenAndMarksTheWindowWhileBehind) {
  FakeDesktop desk;
  window::Options o = Base();
  o.Minimized = true;
  o.CloseToTray = [] { return true; };
  // 250 letters, then a character outside the basic plane that would straddle the 255-unit cut.
  std::string text = "Вышли обновления: <b>Deadly&Boss</b> ";
  while (text.size() < 2 * 250) text += "ё";
  std::string long_text = window::cutUTF16(text, 253) + "😀😀" + "хвост";
  core::Error err = Run(o, [&](window::Control c) {
    Item(desk);
    page_.Send("post:ready");
    ASSERT_TRUE(Eventually([&] { return page_.Logged("echo:ready"); }));
    EXPECT_FALSE(Visible()) << "a start for the tray stays in the tray";

    page_.Send("post:attention:");  // nothing to say: nothing shown
    page_.Send("post:attention:" + long_text);
    ASSERT_TRUE(Eventually([&] { return desk.Notifications().size() == 1; }));
    Notification n = desk.Notifications()[0];
    EXPECT_EQ(n.summary, "Quorvane");
    EXPECT_EQ(n.app, "Quorvane");
    // Cut at 255 UTF-16 units (the emoji needs two and no longer fits whole), then escaped.
    EXPECT_EQ(n.body, window::escapeMarkup(window::cutUTF16(text, 253) + "😀"));
    EXPECT_EQ(n.actions, (std::vector<std::string>{"default", "Открыть"}));

    c.Activate();
    ASSERT_TRUE(Eventually([&] { return Visible(); }));
    auto w = Win();
    ASSERT_TRUE(w);
    {
      FocusThief other;
      Settle(c, desk);
      page_.Send("post:attention:Вышло обновление: X");
      ASSERT_TRUE(Eventually([&] { return w->Urgent(); })) << "a window behind others is marked for attention";
      EXPECT_EQ(desk.Notifications().size(), 2u);  // the Settle mark only
    }
    w->Focus();
    EXPECT_TRUE(Eventually([&] { return !w->Urgent(); })) << "the mark goes once the user is there";
  });
  EXPECT_FALSE(err) << err.text();
}

TEST_F(WindowTest, TrayItemMenuUpdateItemAndHostRestart) {
  FakeDesktop desk;
  window::Options o = Base();
  o.Title = title_ = "Quorvane_" + std::string(150, 'x');
  std::mutex mu;
  std::string label = "Проверить обновления";
  std::atomic<int> updates{0};
  std::atomic<bool> update_on_own_thread{false};
  const auto window_thread = std::this_thread::get_id();
  o.UpdateLabel = [&] {
    std::lock_guard lock(mu);
    return label;
  };
  o.OnUpdate = [&] {
    update_on_own_thread = std::this_thread::get_id() != window_thread;
    ++updates;
  };
  auto set_label = [&](std::string s) {
    std::lock_guard lock(mu);
    label = std::move(s);
  };
  core::Error err = Run(o, [&](window::Control) {
    std::string item = Item(desk);
    EXPECT_EQ(item, "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1");
    EXPECT_EQ(desk.ItemProperty(item, "ToolTip"), window::cutUTF16(o.Title, 127));
    EXPECT_EQ(desk.ItemProperty(item, "Status"), "Active");
    EXPECT_EQ(desk.ItemProperty(item, "Menu"), "/MenuBar");
    EXPECT_GE(desk.IconSizes(item), 4);

    auto labels = [&] {
      std::vector<std::string> out;
      for (const auto& m : desk.Menu(item)) out.push_back(m.type == "separator" ? "---" : m.label);
      return out;
    };
    const std::string open = "Открыть Quorvane__" + std::string(150, 'x');  // the underscore doubled
    EXPECT_EQ(labels(), (std::vector<std::string>{open, "Проверить обновления", "---", "Выход"}));
    set_label("Обновить до 0.2.0");
    EXPECT_TRUE(desk.AboutToShow(item));
    EXPECT_EQ(labels(), (std::vector<std::string>{open, "Обновить до 0.2.0", "---", "Выход"}));
    EXPECT_FALSE(desk.AboutToShow(item));

    desk.Click(item, window::kUpdate);
    EXPECT_TRUE(Eventually([&] { return updates.load() == 1; }));
    EXPECT_TRUE(update_on_own_thread.load());

    set_label("");
    EXPECT_EQ(labels(), (std::vector<std::string>{open, "---", "Выход"}));

    // The desktop's tray host restarts: the icon registers with the new one.
    desk.StopTray();
    desk.StartTray();
    EXPECT_TRUE(Eventually([&] { return desk.Registrations().size() == 2; })) << "the icon did not come back";

    desk.Click(item, window::kOpen);
    page_.Send("post:ready");
    EXPECT_TRUE(Eventually([&] { return Visible(); }));
    desk.Click(item, window::kExit);
    EXPECT_TRUE(Eventually([&] { return !Win(); }));
  });
  EXPECT_FALSE(err) << err.text();
}

TEST_F(WindowTest, OnlyThePagesOwnAddressIsShown) {
  FakeDesktop desk;
  core::Error err = Run(Base(), [&](window::Control c) {
    page_.Send("post:ready");
    ASSERT_TRUE(Eventually([&] { return Visible(); }));
    // A script moving the page elsewhere goes nowhere; the page stays and answers.
    page_.Send("nav:http://example.invalid/by-script");
    page_.Send("nav:file:///etc/passwd");
    page_.Send("post:still-here");
    ASSERT_TRUE(Eventually([&] { return page_.Logged("echo:still-here"); }));
    EXPECT_EQ(page_.Loads(), 1);
    // A link the user follows opens in the desktop's browser.
    auto w = Win();
    ASSERT_TRUE(w);
    w->Click(200, 200);
    EXPECT_TRUE(Eventually([&] { return Opened() == "http://example.invalid/elsewhere\n"; })) << Opened();
    page_.Send("post:after-click");
    ASSERT_TRUE(Eventually([&] { return page_.Logged("echo:after-click"); }));
    EXPECT_EQ(page_.Loads(), 1);
    (void)c;
  });
  EXPECT_FALSE(err) << err.text();
}

}  // namespace
}  // namespace quorvane::testkit

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Set before any thread starts: the toolkit reads the environment from its own threads.
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane-bin-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  quorvane::testkit::g_bin = tmpl;
  const auto opener = quorvane::testkit::g_bin / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \""
                        << (quorvane::testkit::g_bin / "opened.txt").string() << "\"\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  ::setenv("PATH", (quorvane::testkit::g_bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  int status = RUN_ALL_TESTS();
  std::filesystem::remove_all(quorvane::testkit::g_bin);
  return status;
}
