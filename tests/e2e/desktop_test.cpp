// The real program on a desktop: a virtual display and a private session bus with a fake tray host
// and notification service (run inside tests/support/desktop-session).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/fake_desktop.h"
#include "support/fakesites.h"
#include "support/program.h"
#include "support/sandbox.h"

namespace quorvane::testkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quorvane-desktop-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (dir_ / "opened.txt").string()
                                         << "\"\n";
    fs::permissions(dir_ / "bin/xdg-open", fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::map<std::string, std::string> Env() {
    // Every outside host the program may ask (the update site a while after start) is sent to a
    // closed port: no test reaches an outside service.
    std::string closed;
    for (const auto& host : testkit::FakeSites::DefaultHosts()) {
      closed += (closed.empty() ? "" : ",") + host + ":443:127.0.0.1:1";
    }
    return {{"HOME", (dir_ / "home").string()},
            {"XDG_CONFIG_HOME", (dir_ / "home/.config").string()},
            {"XDG_CACHE_HOME", (dir_ / "home/.cache").string()},
            {"XDG_DATA_HOME", (dir_ / "home/.local/share").string()},
            {"PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"},
            {"QUORVANE_CONNECT_TO", closed}};
  }
  std::vector<std::string> Args(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--port", "0", "--mcp-port", "0", "--data-dir", (dir_ / "data").string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::string Opened() {
    std::ifstream in(dir_ / "opened.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string Item(FakeDesktop& desk) {
    EXPECT_TRUE(Eventually([&] { return !desk.Registrations().empty(); }, 60s)) << "no tray item";
    auto r = desk.Registrations();
    return r.empty() ? "" : r.back();
  }
  static bool Visible(pid_t pid) {
    auto w = XWindow::Find("Quorvane", pid);
    return w && w->Viewable();
  }
  // No error line of the program's own (the toolkit may say things of its own).
  static bool NoErrorLine(const std::string& err) { return err.find("Quorvane:") == std::string::npos; }

  fs::path dir_;
};

fs::path Artifacts() {
  fs::path p = BinaryDir() / "test-artifacts";
  fs::create_directories(p);
  return p;
}

TEST_F(DesktopTest, PlainStartShowsThePageInItsThemeAndTheTrayMenuEndsIt) {
  struct Case {
    const char* name;
    const char* gtk_theme;  // the desktop's theme, which the page follows
    unsigned page_bg, header_bg;
  } cases[] = {
      {"light", "Adwaita", 0xf4f3ef, 0xffffff},
      {"dark", "Adwaita:dark", 0x121419, 0x1a1d24},
  };
  for (const auto& c : cases) {
    FakeDesktop desk;
    auto env = Env();
    env["GTK_THEME"] = c.gtk_theme;
    auto started = std::chrono::steady_clock::now();
    Program p(ProgramPath(), Args(), env);
    ASSERT_TRUE(Eventually([&] { return Visible(p.Pid()); }, 60s)) << c.name << ": no window\n" << p.Stderr();
    std::cout
        << "[ figure ] " << c.name << ": start to window shown "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
        << " ms\n";
    auto w = XWindow::Find("Quorvane", p.Pid());
    ASSERT_TRUE(w);
    // Once the opening animation is over: the header on its panel, the page's background below.
    XWindow::Shot shot;
    bool drawn = Eventually(
        [&] {
          shot = w->Capture();
          return shot.Pixel(shot.width - 3, 10) == c.header_bg &&
                 shot.Pixel(shot.width - 3, shot.height - 3) == c.page_bg;
        },
        30s);
    EXPECT_TRUE(shot.SavePNG((Artifacts() / (std::string("window-") + c.name + ".png")).string()));
    EXPECT_TRUE(drawn) << c.name << std::hex << ": header " << shot.Pixel(shot.width - 3, 10) << ", page "
                       << shot.Pixel(shot.width - 3, shot.height - 3);
    EXPECT_GT(shot.Colours(), 50u) << c.name << ": a blank window";

    std::string item = Item(desk);
    std::vector<std::string> labels;
    for (const auto& m : desk.Menu(item)) labels.push_back(m.type == "separator" ? "---" : m.label);
    // No newer version is known yet: the update item offers a check.
    EXPECT_EQ(labels, (std::vector<std::string>{"Открыть Quorvane", "Проверить обновления", "---", "Выход"})) << c.name;
    desk.Click(item, 2);  // "Выход"
    EXPECT_EQ(p.Wait(30s), 0) << c.name << "\n" << p.Stderr();
    EXPECT_TRUE(NoErrorLine(p.Stderr())) << p.Stderr();
    EXPECT_EQ(Opened(), "") << "the browser was opened as well";
  }
}

TEST_F(DesktopTest, ClosingFollowsTheTraySetting) {
  FakeDesktop desk;
  {
    // The setting on (its default): the window goes to the tray with a hint, and comes back.
    Program p(ProgramPath(), Args(), Env());
    ASSERT_TRUE(Eventually([&] { return Visible(p.Pid()); }, 60s)) << p.Stderr();
    std::string item = Item(desk);
    XWindow::Find("Quorvane", p.Pid())->RequestClose();
    ASSERT_TRUE(Eventually([&] { return !Visible(p.Pid()); }));
    EXPECT_TRUE(Eventually([&] {
      for (const auto& n : desk.Notifications()) {
        if (n.body.find("Программа работает в трее") == 0) return true;
      }
      return false;
    })) << "no hint";
    EXPECT_TRUE(p.Running());
    desk.ActivateItem(item);
    EXPECT_TRUE(Eventually([&] { return Visible(p.Pid()); }));
    // The session ending (or Ctrl+C) closes the window and the program with it.
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(30s), 0) << p.Stderr();
  }
  {
    // The setting off: closing ends the program.
    fs::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data/settings.json") << R"({"closeToTray": false})";
    Program p(ProgramPath(), Args(), Env());
    ASSERT_TRUE(Eventually([&] { return Visible(p.Pid()); }, 60s)) << p.Stderr();
    XWindow::Find("Quorvane", p.Pid())->RequestClose();
    EXPECT_EQ(p.Wait(30s), 0) << p.Stderr();
  }
}

// A second start hands over to the copy that runs and ends; the running copy's window, closed to
// the tray, comes back. No browser tab opens.
TEST_F(DesktopTest, ASecondStartBringsTheWindowBack) {
  FakeDesktop desk;
  Program first(ProgramPath(), Args(), Env());
  ASSERT_TRUE(Eventually([&] { return Visible(first.Pid()); }, 60s)) << first.Stderr();
  (void)Item(desk);  // the tray is up, so closing hides the window
  XWindow::Find("Quorvane", first.Pid())->RequestClose();
  ASSERT_TRUE(Eventually([&] { return !Visible(first.Pid()); }));

  Program second(ProgramPath(), Args(), Env());
  EXPECT_EQ(second.Wait(30s), 0) << second.Stderr();
  EXPECT_TRUE(Eventually([&] { return Visible(first.Pid()); }, 30s)) << "the window did not come back";
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(Opened(), "") << "a browser tab was opened";
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(30s), 0) << first.Stderr();
}

TEST_F(DesktopTest, StartAtLoginWaitsInTheTrayAtLowPriority) {
  FakeDesktop desk;
  Program p(ProgramPath(), Args({"--autostart"}), Env());
  std::string item = Item(desk);
  errno = 0;
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(p.Pid())), 10) << "not lowered at a login start";
  EXPECT_FALSE(XWindow::Find("Quorvane", p.Pid()).has_value() && Visible(p.Pid()));

  // The user clicks the icon before the system has settled: the page loads now and the window comes.
  desk.ActivateItem(item);
  ASSERT_TRUE(Eventually([&] { return Visible(p.Pid()); }, 60s)) << p.Stderr();
  EXPECT_TRUE(Eventually([&] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(p.Pid())) == 0; }))
      << "normal priority once shown";
  desk.Click(item, 2);
  EXPECT_EQ(p.Wait(30s), 0) << p.Stderr();
}

TEST_F(DesktopTest, WithoutWebKitThePageOpensInTheBrowser) {
  // A WebKitGTK that cannot be loaded: the program says so once and carries on in the browser.
  fs::create_directories(dir_ / "lib");
  std::ofstream(dir_ / "lib/libwebkit2gtk-4.1.so.0") << "not a library";
  auto env = Env();
  env["LD_LIBRARY_PATH"] = (dir_ / "lib").string();
  Program p(ProgramPath(), Args(), env);
  ASSERT_TRUE(Eventually([&] { return !Opened().empty(); }, 30s)) << p.Stderr();
  EXPECT_EQ(Opened().rfind("http://127.0.0.1:", 0), 0u) << Opened();
  std::string err = p.Stderr();
  EXPECT_EQ(err.rfind("Quorvane: WebKitGTK is not available: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("; showing the page in the browser\n"), std::string::npos) << err;
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0);
}

}  // namespace
}  // namespace quorvane::testkit
