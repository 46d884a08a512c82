#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>

#include "core/files.h"
#include "platform/autostart.h"
#include "platform/paths.h"
#include "support/sandbox.h"

namespace quorvane::platform::autostart {
namespace {

namespace fs = std::filesystem;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

constexpr const char* kTempReason =
    "программа запущена из временной папки; установите её, чтобы она запускалась вместе с системой";

class AutostartTest : public testkit::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ::setenv("TMPDIR", Path("tmp").c_str(), 1);  // the test program itself is not in it
    exe_ = fs::canonical(*ExecutablePath()).string();
  }
  fs::path Entry() const { return Path("home/.config/autostart/quorvane.desktop"); }
  std::string EntryText() const { return *core::ReadFile(Entry()); }
  void WriteEntry(const std::string& exec, const std::string& more = "") {
    Write("home/.config/autostart/quorvane.desktop",
          "[Desktop Entry]\nType=Application\nName=Quorvane\nExec=" + exec + "\n" + more);
  }
  std::string exe_;
};

TEST_F(AutostartTest, SwitchingOnAndOff) {
  EXPECT_EQ(entryPath(), Entry());
  State s = Get();
  EXPECT_TRUE(s.Available);
  EXPECT_EQ(s.Reason, "");
  EXPECT_FALSE(s.Enabled);

  ASSERT_FALSE(Set(true));
  EXPECT_NE(EntryText().find("\nExec=\"" + exe_ + "\" --autostart\n"), std::string::npos) << EntryText();
  EXPECT_TRUE(Get().Enabled);

  ASSERT_FALSE(Set(false));
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_FALSE(Get().Enabled);
  EXPECT_FALSE(Set(false));  // nothing to remove is no failure
}

TEST_F(AutostartTest, DesktopSwitchOffIsHonouredAndClearedBySwitchingOn) {
  struct Case {
    const char* lines;
    bool enabled;
  } cases[] = {
      {"Hidden=true\n", false},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"X-GNOME-Autostart-enabled = false\n", false},
      {"Hidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Other Group]\nHidden=true\n", true},  // only the main group counts
      {"", true},
  };
  for (const auto& c : cases) {
    WriteEntry("\"/opt/elsewhere/quorvane\" --autostart", c.lines);
    EXPECT_EQ(Get().Enabled, c.enabled) << c.lines;
  }
  // An entry without a start command is no entry.
  Write("home/.config/autostart/quorvane.desktop", "[Desktop Entry]\nExec=\n");
  EXPECT_FALSE(Get().Enabled);

  WriteEntry("\"" + exe_ + "\" --autostart", "Hidden=true\nX-GNOME-Autostart-enabled=false\n");
  ASSERT_FALSE(Set(true));
  EXPECT_TRUE(Get().Enabled);
  EXPECT_EQ(EntryText().find("Hidden"), std::string::npos);
}

TEST_F(AutostartTest, RefreshRewritesOnlyThisProgramsEntry) {
  const std::string command = "\"" + exe_ + "\" --autostart";
  struct Case {
    std::string exec;
    std::string want;  // the Exec value afterwards
  } cases[] = {
      {exe_, command},                                  // written by hand: no quotes, no flag
      {"\"" + exe_ + "\"", command},                    // no flag
      {"  \"" + exe_ + "\"   --autostart  ", command},  // stray blanks
      {command, command},
      {"\"/opt/other/quorvane\" --autostart", "\"/opt/other/quorvane\" --autostart"},
      {Upper(exe_), Upper(exe_)},  // other letter case: another file here
  };
  for (const auto& c : cases) {
    // The user's switch-off and other lines survive the rewrite.
    WriteEntry(c.exec, "X-GNOME-Autostart-enabled=false\nComment=kept\n");
    Refresh();
    std::string text = EntryText();
    EXPECT_NE(text.find("\nExec=" + c.want + "\n"), std::string::npos) << c.exec << "\n" << text;
    EXPECT_NE(text.find("X-GNOME-Autostart-enabled=false\nComment=kept\n"), std::string::npos) << text;
    EXPECT_FALSE(Get().Enabled);
  }
  // A missing entry stays missing.
  fs::remove(Entry());
  Refresh();
  EXPECT_FALSE(fs::exists(Entry()));
  // An entry for another program is still reported as enabled.
  WriteEntry("\"/opt/other/quorvane\" --autostart");
  EXPECT_TRUE(Get().Enabled);
}

TEST_F(AutostartTest, ProgramInTheTemporaryFolderCannotRegister) {
  // The program's folder is the temporary folder, written in other letter case.
  ::setenv("TMPDIR", (Upper(fs::path(exe_).parent_path().string()) + "/").c_str(), 1);
  ExePath p = exePath();
  EXPECT_EQ(p.path, "");
  EXPECT_EQ(p.reason, kTempReason);
  State s = Get();
  EXPECT_FALSE(s.Available);
  EXPECT_EQ(s.Reason, kTempReason);
  auto err = Set(true);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), kTempReason);
  EXPECT_FALSE(fs::exists(Entry()));

  // An existing entry stays enabled, and Refresh leaves it alone.
  WriteEntry(exe_);
  Refresh();
  EXPECT_NE(EntryText().find("\nExec=" + exe_ + "\n"), std::string::npos);
  EXPECT_TRUE(Get().Enabled);

  // A folder whose name merely begins like the temporary folder is not inside it.
  ::setenv("TMPDIR", (fs::path(exe_).parent_path().string() + "-not").c_str(), 1);
  EXPECT_EQ(exePath().path, exe_);
}

TEST(AutostartCommand, QuotingRoundTrips) {
  struct Case {
    const char* command;
    const char* exe;
  } cases[] = {
      {"\"/opt/Quorvane/quorvane\" --autostart", "/opt/Quorvane/quorvane"},
      {"  /opt/q/quorvane --autostart", "/opt/q/quorvane"},
      {"/opt/q/quorvane", "/opt/q/quorvane"},
      {"\"/opt/my apps/quorvane", "/opt/my apps/quorvane"},  // no closing quote: to the end
      {"\"/a \\\"b\\\" \\$c\\\\d 100%%\" --autostart", "/a \"b\" $c\\d 100%"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(commandExe(c.command), c.exe) << c.command;
  for (const char* p : {"/opt/q/quorvane", "/home/u/My Apps/quorvane", "/x/\"q\"/$HOME/`id`/a\\b/100%"}) {
    EXPECT_EQ(commandExe(startCommand(p)), p);
    EXPECT_TRUE(startCommand(p).ends_with("\" --autostart"));
  }
  EXPECT_EQ(startCommand("/opt/q/quorvane"), "\"/opt/q/quorvane\" --autostart");
}

TEST(AutostartState, JSONLeavesOutAnEmptyReason) {
  EXPECT_EQ(nlohmann::ordered_json(State{.Available = true, .Reason = "", .Enabled = false}).dump(),
            R"({"available":true,"enabled":false})");
  EXPECT_EQ(nlohmann::ordered_json(State{.Available = false, .Reason = "r", .Enabled = true}).dump(),
            R"({"available":false,"reason":"r","enabled":true})");
}

}  // namespace
}  // namespace quorvane::platform::autostart
