/*
 * Runs the built setup programs as separate processes in a throw-away home and checks what they
 * leave there: the program, its uninstaller, the install record, the desktop entries and the
 * user's data. Installs, updates, refusals, uninstalls and installs killed midway are covered. The
 * setup program for faults carries a different program, so it also plays the other version in the
 * update tests. The started programs are found by their path in /proc, and work that goes on after
 * a setup process has ended is waited for before it is checked.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "core/json.h"
#include "setup/setup_fixture.h"

namespace quorvane::testkit {
namespace {

namespace fs = std::filesystem;

// Compares an install with its sources; the tests share no state beyond the sandbox that SetupRun
// prepares.
class SetupE2E : public SetupRun {
 protected:
  // The installed files are the carried program and this setup program, byte for byte.
  void ExpectInstalled(const fs::path& dir, const std::string& program, const std::string& setup) {
    // The program comes as contents and the setup as a path. EXPECT_EQ would print both whole
    // files on a mismatch, hence the plain comparison.
    EXPECT_TRUE(Read(dir / "quorvane") == program) << dir << ": the program differs from the carried one";
    EXPECT_TRUE(Read(dir / "uninstall") == Read(setup)) << dir << ": the uninstaller is not the setup program";
    struct stat st {};
    // A fatal failure here leaves this helper but not the test that called it.
    ASSERT_EQ(::stat((dir / "quorvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }
  // A missing or damaged record gives a default Value instead of an error, so the checks on its
  // fields fail with a readable message.
  core::Value Record() {
    auto v = core::ParseJSON(Read(RecordFile()));
    return v ? *v : core::Value();
  }
};

TEST_F(SetupE2E, SilentInstallRegistersTheProgramWhichThenRunsAndTakesLinks) {
  std::string err;
  ASSERT_EQ(Run(SetupPath(), {"--silent"}, &err), 0) << err;
  const fs::path dir = DefaultDir();
  ExpectInstalled(dir, Payload(), SetupPath());

  core::Value rec = Record();
  EXPECT_EQ(core::GetString(rec, "displayName"), "Quorvane");
  EXPECT_EQ(core::GetString(rec, "displayVersion"), QUORVANE_SETUP_VERSION);
  EXPECT_EQ(core::GetString(rec, "installLocation"), dir.string());
  EXPECT_EQ(core::GetString(rec, "uninstallString"), "\"" + dir.string() + "/uninstall\" --uninstall");
  EXPECT_EQ(core::GetString(rec, "quietUninstallString"), "\"" + dir.string() + "/uninstall\" --uninstall --quiet");
  // The size is in units of 1024 bytes, rounded down, and counts the program alone: 5000 bytes
  // would give 4.
  EXPECT_EQ(core::GetInt(rec, "estimatedSize"), static_cast<std::int64_t>(Payload().size() / 1024));
  // Eight digits are expected, the first two being 20, with nothing before or after them.
  EXPECT_TRUE(std::regex_match(core::GetString(rec, "installDate"), std::regex("20[0-9]{6}")));

  // The line breaks on both sides make this match a whole line, so an Exec with further arguments
  // would not pass.
  EXPECT_NE(
      Read(Path("home/.local/share/applications/quorvane.desktop")).find("\nExec=" + dir.string() + "/quorvane\n"),
      std::string::npos);
  EXPECT_FALSE(fs::exists(Path("home/Desktop/quorvane.desktop")));  // never from a silent install
  // The desktop's own tool names our handler for the links.
  Program query("/usr/bin/xdg-mime", {"query", "default", "x-scheme-handler/quorvane"}, Env());
  EXPECT_EQ(query.ReadLine(), "quorvane-link.desktop");
  EXPECT_EQ(query.Wait(), 0);

  // Pings waits for its own copy to end, so the search for the link's copy below does not find
  // that one instead.
  EXPECT_TRUE(Pings(dir));

  // A link opened on the desktop starts the installed program with it.
  const std::string link = "quorvane://install?source=wowi&id=12345";
  auto env = Env();
  env["DISPLAY"] = ":97";  // the opener asks handlers only in a graphical session; nothing draws here
  Program open("/usr/bin/xdg-open", {link}, env);
  std::vector<std::string> args;
  // A process can be listed with no arguments if they could not be read, so the wait is for a
  // filled list and not just for a process.
  WaitUntil(
      [&] {
        auto running = RunningProgram(dir / "quorvane");
        if (!running.empty()) args = running.begin()->second;
        return !args.empty();
      },
      "the installed program to start for the link");
  // The link must arrive as one argument with its "&" intact, although shell scripts handle it on
  // the way.
  EXPECT_EQ(args, (std::vector<std::string>{(dir / "quorvane").string(), "--link", link}));
  // The opener started this copy, so there is no Program object for it here and it has to be found
  // by its path.
  KillProgram(dir / "quorvane");
}

TEST_F(SetupE2E, UpdateOverARunningCopyStopsItAndReplacesItsFiles) {
  const fs::path dir = Path("apps/Quorvane");
  ASSERT_EQ(Run(SetupPath(), {"/S", "--dir", dir.string()}), 0);
  // Planted so that the check after the update shows the uninstaller was replaced too, not just
  // the program.
  Write("apps/Quorvane/uninstall", "an older uninstaller");
  Program running((dir / "quorvane").string(), {"--no-open", "--port", "0", "--data-dir", Path("data").string()},
                  Env());
  // The first line of output shows that the program is up. Updating earlier could miss the copy
  // that has to be stopped.
  ASSERT_FALSE(running.ReadLine().empty()) << running.Stderr();
  struct stat before {};
  ASSERT_EQ(::stat((dir / "quorvane").c_str(), &before), 0);

  // As the program's own update starts it: silent, into its folder, starting it again minimized.
  std::string err;
  ASSERT_EQ(Run(FaultsPath(), {"/S", "--dir", dir.string(), "--start", "--minimized"}, &err), 0) << err;
  // Wait gives -1 while the process still runs. The setup program has already returned, so one
  // second is enough for a copy it stopped.
  EXPECT_NE(running.Wait(std::chrono::seconds(1)), -1) << "the running copy was not stopped";
  ExpectInstalled(dir, FaultsPayload(), FaultsPath());
  struct stat after {};
  ASSERT_EQ(::stat((dir / "quorvane").c_str(), &after), 0);
  // A new inode shows that another file took the name. Linux refuses to open a running program's
  // file for writing, so writing over it in place could fail.
  EXPECT_NE(before.st_ino, after.st_ino);

  std::vector<std::string> args;
  WaitUntil(
      [&] {
        auto copies = RunningProgram(dir / "quorvane");
        if (!copies.empty()) args = copies.begin()->second;
        return !args.empty();
      },
      "the updated program to start");
  // The "--start" switch is used up by the setup program; "--minimized" is what reaches the
  // program.
  EXPECT_EQ(args, (std::vector<std::string>{(dir / "quorvane").string(), "--minimized"}));
  KillProgram(dir / "quorvane");
}

// The order of the cases matters: the first one records games/Quorvane, and the next two give no
// folder and must find that record. Run first, they would install into the default folder.
TEST_F(SetupE2E, FolderRules) {
  Write("games/World of Warcraft/Wow.exe", "game");
  fs::create_directories(Path("theirs"));
  ASSERT_EQ(::chown(Path("theirs").c_str(), 54321, 54321), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    fs::path installed;  // empty: refused
    std::string err;
  } cases[] = {
      {"a foreign folder gets a subfolder", {"--silent", "--dir", Path("games").string()}, Path("games/Quorvane"), ""},
      {"the recorded install is found again", {"--silent"}, Path("games/Quorvane"), ""},
      {"--dir at the end counts as not given", {"--silent", "--dir"}, Path("games/Quorvane"), ""},
      {"a system folder",
       {"/S", "--dir", "/usr/QuorvaneTest"},
       "",
       "нет прав на запись в /usr/QuorvaneTest. Выберите папку в своей домашней папке\n"},
      {"another user's folder",
       {"/S", "--dir", Path("theirs").string()},
       "",
       "нет прав на запись в " + Path("theirs").string() + ". Выберите папку в своей домашней папке\n"},
  };
  for (const auto& c : cases) {
    std::string err;
    int status = Run(SetupPath(), c.args, &err);
    // A refusal ends with status 1 and exactly this text on the error output.
    if (c.installed.empty()) {
      EXPECT_EQ(status, 1) << c.name;
      EXPECT_EQ(err, c.err) << c.name;
      continue;
    }
    EXPECT_EQ(status, 0) << c.name << ": " << err;
    EXPECT_EQ(core::GetString(Record(), "installLocation"), c.installed.string()) << c.name;
    ExpectInstalled(c.installed, Payload(), SetupPath());
  }
  // The game's own file beside the new subfolder is untouched, and the refused runs left no folder
  // behind.
  EXPECT_EQ(Read(Path("games/World of Warcraft/Wow.exe")), "game");
  EXPECT_FALSE(fs::exists("/usr/QuorvaneTest"));
  EXPECT_FALSE(fs::exists(Path("theirs/Quorvane")));
  // The runs without a usable "--dir" went to the recorded folder, so the default one was not even
  // created.
  EXPECT_FALSE(fs::exists(DefaultDir()));
}

TEST_F(SetupE2E, MissingLibraryIsNamedAndNothingIsInstalled) {
  std::string err;
  // This setup program carries a program that needs a library no system has, so the check on
  // libraries must stop it.
  EXPECT_EQ(Run(AbsentPath(), {"--silent", "--dir", Path("apps").string()}, &err), 1);
  EXPECT_NE(err.find("в системе не хватает библиотек libquorvane-absent.so.1."), std::string::npos) << err;
  // Even the target folder is missing, which shows that the check comes before the first write.
  EXPECT_FALSE(fs::exists(Path("apps")));
  EXPECT_FALSE(fs::exists(RecordFile()));
  EXPECT_FALSE(fs::exists(Path("home/.local/share/applications")));
}

// What an uninstall leaves: the user's data and other installs' entries, nothing of this install.
TEST_F(SetupE2E, UninstallKeepsOrRemovesTheSettings) {
  // The default folder is also where secret.key lies, so program files and user data share it and
  // have to be told apart.
  const fs::path dir = DefaultDir();
  // The wait for an empty "tmp" below passes only if the uninstall clears this old copy as well as
  // its own.
  Write("tmp/Quorvane-uninstall-99999", "left by an earlier uninstall");
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keeping the settings" : "removing the settings");
    ASSERT_EQ(Run(SetupPath(), {"--silent"}), 0);
    Write("home/.config/Quorvane/settings.json", "{}");
    Write("home/.cache/Quorvane/cache/instance.json", "{}");
    Write("home/.local/share/Quorvane/secret.key", "key");
    // Exec points into this install, which makes the entry one that the uninstall has to remove.
    Write("home/.config/autostart/quorvane.desktop",
          "[Desktop Entry]\nType=Application\nExec=\"" + dir.string() + "/quorvane\" --autostart\n");
    Write("home/.config/mimeapps.list.keep", "");
    Write("games/Interface/AddOns/DBM-Core/DBM-Core.toc", "## Title: DBM");

    if (keep) {
      // As the desktop's entry runs it: the installed uninstaller, which hands over to a copy.
      std::string err;
      EXPECT_EQ(Run((dir / "uninstall").string(), {"--uninstall", "--quiet"}, &err), 0) << err;
    } else {
      // The second stage is started directly here, from the setup program and with the choice to
      // keep nothing.
      EXPECT_EQ(Run(SetupPath(), {"--uninstall-run", "--dir", dir.string(), "--keep", "false", "--quiet"}), 0);
    }
    // The installed uninstaller may return while its copy is still at work, so the results are not
    // checked straight after Run.
    WaitUntil([&] { return !fs::exists(RecordFile()) && !fs::exists(dir / "uninstall"); }, "the uninstall to finish");
    WaitUntil([&] { return fs::is_empty(Path("tmp")); }, "the temporary uninstallers to be gone");

    for (const char* gone :
         {"home/.local/share/Quorvane/quorvane", "home/.local/share/Quorvane/quorvane.svg",
          "home/.local/share/applications/quorvane.desktop", "home/.local/share/applications/quorvane-link.desktop",
          "home/.config/autostart/quorvane.desktop"}) {
      EXPECT_FALSE(fs::exists(Path(gone))) << gone;
    }
    // If the file is gone, Read gives "<missing>", which passes as well: either way no handler of
    // ours is named.
    EXPECT_EQ(Read(Path("home/.config/mimeapps.list")).find("quorvane"), std::string::npos);
    EXPECT_EQ(Read(Path("games/Interface/AddOns/DBM-Core/DBM-Core.toc")), "## Title: DBM");
    // Comparing with keep checks both passes: the data must be there in the first and gone in the
    // second.
    EXPECT_EQ(fs::exists(Path("home/.config/Quorvane/settings.json")), keep);
    EXPECT_EQ(fs::exists(Path("home/.cache/Quorvane")), keep);
    EXPECT_EQ(fs::exists(Path("home/.local/share/Quorvane/secret.key")), keep);
    EXPECT_EQ(fs::exists(dir), keep);  // the folder stays only for the kept key
  }
}

TEST_F(SetupE2E, UninstallLeavesAnotherInstallsEntries) {
  const fs::path a = Path("a/Quorvane"), b = Path("b/Quorvane");
  ASSERT_EQ(Run(SetupPath(), {"/S", "--dir", a.string()}), 0);
  ASSERT_EQ(Run(SetupPath(), {"/S", "--dir", b.string()}), 0);  // the link handler and record now name b
  Write("home/.config/autostart/quorvane.desktop",
        "[Desktop Entry]\nType=Application\nExec=\"" + b.string() + "/quorvane\" --autostart\n");
  // The folder is given because the record now names b and could not lead to a.
  EXPECT_EQ(Run(SetupPath(), {"--uninstall-run", "--dir", a.string(), "--keep", "false", "--quiet"}), 0);
  EXPECT_FALSE(fs::exists(a));
  ExpectInstalled(b, Payload(), SetupPath());
  // The shared entries are checked for b's path, since an entry that merely exists could still
  // name a.
  EXPECT_EQ(core::GetString(Record(), "installLocation"), b.string());
  EXPECT_NE(Read(Path("home/.local/share/applications/quorvane-link.desktop")).find(b.string()), std::string::npos);
  EXPECT_NE(Read(Path("home/.config/mimeapps.list")).find("quorvane-link.desktop"), std::string::npos);
  EXPECT_NE(Read(Path("home/.config/autostart/quorvane.desktop")).find(b.string()), std::string::npos);
}

TEST_F(SetupE2E, AnInstallCutOffAtAnyStepLeavesTheOldOrTheNewVersionWorking) {
  const fs::path dir = Path("apps/Quorvane");
  ASSERT_EQ(Run(SetupPath(), {"/S", "--dir", dir.string()}), 0);
  const std::string old_program = Payload(), new_program = FaultsPayload();
  // With equal programs the checks below could not tell the old version from the new one.
  ASSERT_NE(old_program, new_program);
  const char* steps[] = {"folder",
                         "program.partial",
                         "program.written",
                         "program",
                         "icon.written",
                         "icon",
                         "uninstall.partial",
                         "uninstall.written",
                         "uninstall",
                         "record",
                         "links",
                         "menu"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    // The setup program kills itself at the named step, which shows as 128 + 9 = 137. A step name
    // it does not know would let the install finish with 0 and fail here.
    EXPECT_EQ(Run(FaultsPath(), {"/S", "--dir", dir.string()}, nullptr, {{"QUORVANE_SETUP_FAULT", step}}),
              128 + SIGKILL)
        << "the install never reached this step";
    // Program and uninstaller are judged apart: a cut between their steps may leave a new program
    // beside an old uninstaller, and both are whole.
    const std::string program = Read(dir / "quorvane");
    EXPECT_TRUE(program == old_program || program == new_program) << "a part of a program is in place";
    const std::string uninstaller = Read(dir / "uninstall");
    EXPECT_TRUE(uninstaller == Read(SetupPath()) || uninstaller == Read(FaultsPath())) << "a part of an uninstaller";
    EXPECT_TRUE(Record().is_object()) << "the record is damaged";
    // Whole files are not enough: the program in place must also start and answer.
    EXPECT_TRUE(Pings(dir));
    // The install is repaired by running it again, and the next step is cut off from the old one.
    ASSERT_EQ(Run(SetupPath(), {"/S", "--dir", dir.string()}), 0);
  }
  // Without the variable the same setup program runs to its end and leaves the new version
  // complete.
  ASSERT_EQ(Run(FaultsPath(), {"/S", "--dir", dir.string()}), 0);
  ExpectInstalled(dir, new_program, FaultsPath());
}

}  // namespace
}  // namespace quorvane::testkit
