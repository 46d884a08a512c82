#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "core/strings.h"
#include "setup/setup_fixture.h"

namespace quorvane::testkit {
namespace {

namespace fs = std::filesystem;

// The window on a virtual X display, driven as a person would: pointer clicks and keys (xdotool).
class SetupWizard : public SetupRun {
 protected:
  void SetUp() override {
    SetupRun::SetUp();
    xvfb_ = std::make_unique<Program>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
        std::map<std::string, std::string>{});
    std::string number = xvfb_->ReadLine(std::chrono::seconds(30));
    ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << xvfb_->Stderr();
    display_ = ":" + number;
    fs::create_directories(BinaryDir() / "artifacts");
  }
  void TearDown() override {
    if (xvfb_) xvfb_->Signal(SIGTERM);
    xvfb_.reset();
    SetupRun::TearDown();
  }
  std::map<std::string, std::string> X() const {
    auto env = Env();
    env["DISPLAY"] = display_;
    return env;
  }
  // xdotool's answer (its standard output's first line), or empty.
  std::string Tool(const std::vector<std::string>& args) {
    Program p("/usr/bin/xdotool", args, X());
    std::string line = p.ReadLine(std::chrono::seconds(10));
    p.Wait();
    return line;
  }
  std::string FindWindow(const std::string& title) {
    std::string id;
    WaitUntil([&] { return !(id = Tool({"search", "--name", "^" + title + "$"})).empty(); }, "a window " + title);
    return id;
  }
  // Clicks a point of the window given in the window's own coordinates.
  void Click(const std::string& window, int x, int y) {
    Tool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"key", "--delay", "30"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tool(args);
  }
  void Shot(const std::string& name) {
    Program p((BinaryDir() / "tests/setup/xshot").string(),
              {(BinaryDir() / "artifacts" / name).string(), "0", "0", "1024", "768"}, X());
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
  }

  std::unique_ptr<Program> xvfb_;
  std::string display_;
};

TEST_F(SetupWizard, InstallsByClicksIntoTheFolderItShowsThenOffersTheUpdate) {
  Write("games/World of Warcraft/Wow.exe", "game");
  Program wizard(SetupPath(), {}, X());
  std::string win = FindWindow("Установка Quorvane");
  ASSERT_FALSE(win.empty()) << wizard.Stderr();
  Shot("setup-wizard.png");

  // A folder that holds other things: the install goes into a Quorvane folder inside it.
  Click(win, 200, 165);
  Keys({"ctrl+a", "BackSpace"});
  Tool({"type", "--delay", "5", Path("games").string()});
  Click(win, 24 + 8, 240 + 12);  // "start afterwards" off
  Shot("setup-wizard-filled.png");
  Click(win, 332 + 54, 308 + 16);  // "Установить"

  std::string done = FindWindow("Quorvane");
  Shot("setup-wizard-done.png");
  Keys({"Return"});
  EXPECT_EQ(wizard.Wait(std::chrono::seconds(30)), 0) << wizard.Stderr();
  const fs::path dir = Path("games/Quorvane");
  EXPECT_TRUE(Read(dir / "quorvane") == Payload());
  EXPECT_NE(Read(Path("home/Desktop/quorvane.desktop")).find("Exec=" + dir.string() + "/quorvane\n"),
            std::string::npos);
  EXPECT_EQ(Read(Path("games/World of Warcraft/Wow.exe")), "game");

  // Started again, it finds the install: the update window, closed by Escape without a change.
  struct stat before {};
  ASSERT_EQ(::stat((dir / "quorvane").c_str(), &before), 0);
  Program again(SetupPath(), {}, X());
  std::string update = FindWindow("Обновление Quorvane");
  ASSERT_FALSE(update.empty()) << again.Stderr();
  Shot("setup-wizard-update.png");
  Click(update, 500, 30);
  Keys({"Escape"});
  EXPECT_EQ(again.Wait(std::chrono::seconds(30)), 0);
  struct stat after {};
  ASSERT_EQ(::stat((dir / "quorvane").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(SetupWizard, RefusesARelativeFolderAndStartsTheProgramWhenAsked) {
  Program wizard(SetupPath(), {}, X());
  std::string win = FindWindow("Установка Quorvane");
  ASSERT_FALSE(win.empty()) << wizard.Stderr();
  Click(win, 200, 165);
  Keys({"ctrl+a", "BackSpace"});
  Tool({"type", "Games"});
  Keys({"Return"});
  std::string warning = FindWindow("Quorvane");
  Shot("setup-wizard-relative.png");
  Keys({"Return"});
  WaitUntil([&] { return Tool({"search", "--name", "^Quorvane$"}).empty(); }, "the warning to close");
  EXPECT_FALSE(fs::exists(Path("home/.local/share/Quorvane")));

  // Back to the offered folder; both boxes stay on: the program starts and shows its page (in its
  // own window on a desktop that has WebKitGTK, else in the browser).
  Click(win, 200, 165);
  Keys({"ctrl+a", "BackSpace"});
  Tool({"type", "--delay", "5", DefaultDir().string()});
  Click(win, 332 + 54, 308 + 16);
  EXPECT_EQ(wizard.Wait(std::chrono::seconds(60)), 0) << wizard.Stderr();
  WaitUntil(
      [&] {
        return core::TrimSpace(Read(Path("browser.txt"))).starts_with("http://127.0.0.1:") ||
               !Tool({"search", "--onlyvisible", "--name", "^Quorvane$"}).empty();
      },
      "the started program to show its page");
  KillProgram(DefaultDir() / "quorvane");
}

}  // namespace
}  // namespace quorvane::testkit
