/*
 * Checks the rules a setup run decides by: its mode and folder from the command line, the folder a
 * typed path leads to, whether that folder may be used, and the words for missing libraries. The
 * folder tests first build real folders in a sandbox, because the answers depend on what lies on
 * the disk. Where a test loops over a table, a failure prints the case's name or input.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "setup/args.h"
#include "setup/folders.h"
#include "setup/libraries.h"
#include "support/sandbox.h"

namespace quorvane::setup {
namespace {

using quorvane::testkit::Sandbox;

TEST(SetupArgs, ModesAndValues) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Mode mode;
    std::string dir;
  } cases[] = {
      {"nothing", {}, Mode::Wizard, ""},
      {"silent short form", {"/s", "--DIR", "/x"}, Mode::Silent, "/x"},
      {"silent long form", {"--Silent"}, Mode::Silent, ""},
      {"uninstall wins over silent", {"/S", "--uninstall"}, Mode::UninstallStart, ""},
      {"second stage wins over all",
       {"--uninstall", "--silent", "--uninstall-run", "--dir", "/y"},
       Mode::UninstallRun,
       "/y"},
      {"dir as the last argument is not given", {"--silent", "--dir"}, Mode::Silent, ""},
      {"first of two dirs", {"--dir", "/a", "--dir", "/b"}, Mode::Wizard, "/a"},
      {"a value may look like a switch", {"--dir", "--start"}, Mode::Wizard, "--start"},
  };
  for (const auto& c : cases) {
    // Letter case and position do not matter: "/s" and "--Silent" both give Silent, and
    // "--uninstall-run" wins from third place.
    EXPECT_EQ(ModeOf(c.args), c.mode) << c.name;
    // Value takes the argument after the first "--dir" as it stands, so "--dir --start" gives
    // "--start" and the mode stays Wizard.
    EXPECT_EQ(Value(c.args, "--dir"), c.dir) << c.name;
  }
}

class SetupFolders : public Sandbox {};

TEST_F(SetupFolders, TargetDirKeepsFilesOutOfForeignFolders) {
  // The "quorvane" file makes this an existing install, so other.txt beside it does not lead to a
  // subfolder.
  Write("install/quorvane", "program");
  Write("install/other.txt", "x");
  Write("games/World of Warcraft/x", "x");
  Write("named/quorvane/notes.txt", "x");
  std::filesystem::create_directories(Path("empty"));
  struct Case {
    std::string typed;
    std::filesystem::path want;
  } cases[] = {
      {Path("install").string(), Path("install")},                              // an existing install
      {"  " + Path("empty").string() + "/  ", Path("empty")},                   // empty: as it is
      {Path("missing/deeper").string(), Path("missing/deeper")},                // missing: as it is
      {Path("games").string(), Path("games/Quorvane")},                         // foreign: a subfolder
      {Path("games/./World of Warcraft/..").string(), Path("games/Quorvane")},  // cleaned first
      {Path("named/quorvane").string(), Path("named/quorvane")},                // already named so
      {"/", "/Quorvane"},
      {"~/Games", Path("home/Games")},
      {"", ""},
  };
  // Paths compare element by element, so a slash left at the end of "empty/" would fail.
  // "games/./World of Warcraft/.." first shrinks to "games", whose foreign content then adds
  // "Quorvane".
  for (const auto& c : cases) EXPECT_EQ(TargetDir(c.typed), c.want) << "typed: " << c.typed;
}

TEST_F(SetupFolders, FindsTheRecordedInstallOnlyWhileItsProgramIsThere) {
  // Must come before the record is written: afterwards the default follows the recorded install.
  EXPECT_EQ(DefaultDir(), Path("home/.local/share/Quorvane"));
  Write("home/.local/share/quorvane-install.json", "{\"installLocation\": \"" + Path("apps/Quorvane").string() + "\"}");
  // The record names a folder with no program in it yet, so it does not count.
  EXPECT_EQ(Installed(), "");
  Write("apps/Quorvane/quorvane", "program");
  EXPECT_EQ(Installed(), Path("apps/Quorvane"));
  EXPECT_EQ(DefaultDir(), Path("apps/Quorvane"));
  // A record that cannot be parsed reads as no install, although the program is still in
  // apps/Quorvane.
  Write("home/.local/share/quorvane-install.json", "not json");
  EXPECT_EQ(Installed(), "");
}

TEST_F(SetupFolders, RefusesFoldersTheUserCannotOwn) {
  std::filesystem::create_directories(Path("theirs"));
  // If this fails the test stops, since "theirs" would still be the runner's own folder. Root can
  // usually write to such folders, so a plain write check would not give the refusals expected
  // below.
  ASSERT_EQ(::chown(Path("theirs").c_str(), 54321, 54321), 0);  // the tests run with the right to give away
  std::filesystem::create_directories(Path("mine/sub"));
  ASSERT_EQ(::symlink("/usr", Path("to-usr").c_str()), 0);
  struct Case {
    std::filesystem::path folder;
    bool refused;
  } cases[] = {
      {"/usr/Quorvane", true},
      {"/usr/local/games/Quorvane", true},
      {"/opt", true},
      {"/", true},
      {"/home", true},
      {Path("to-usr/Quorvane"), true},  // a link into a system folder
      {Path("theirs/Quorvane"), true},  // another user's folder
      {Path("theirs"), true},
      {Path("mine/sub/new/deeper"), false},
      {Path("home/.local/share/Quorvane"), false},
  };
  for (const auto& c : cases) {
    // The folder need not exist: "mine/sub/new/deeper" passes with just "mine/sub" there, and
    // "theirs/Quorvane" is refused for its existing parent.
    core::Error err = CheckOwnable(c.folder);
    EXPECT_EQ(static_cast<bool>(err), c.refused) << c.folder;
    if (err) {
      // The message names the folder as it was given: the path through "to-usr", not the one under
      // /usr.
      EXPECT_EQ(err.text(), "нет прав на запись в " + c.folder.string() + ". Выберите папку в своей домашней папке");
    }
  }
}

TEST(SetupLibraries, MessageNamesEachPackageOnceAndLibrariesWithoutOne) {
  const LibraryPackage table[] = {
      {"libre2.so.9", "libre2-9"}, {"libcrypto.so.3", "libssl3"}, {"libssl.so.3", "libssl3"}};
  // Libraries keep the order of the first argument, not the table's. libssl.so.3 and
  // libcrypto.so.3 share the package libssl3, which is listed once.
  EXPECT_EQ(MissingLibrariesMessage({"libre2.so.9", "libssl.so.3", "libcrypto.so.3"}, table),
            "Quorvane не сможет запуститься: в системе не хватает библиотек libre2.so.9, libssl.so.3, "
            "libcrypto.so.3.\n\nУстановите пакеты: libre2-9 libssl3\n(например: sudo apt install libre2-9 "
            "libssl3),\nи запустите установку снова.");
  // libodd.so.1 is not in the table, so it is named itself after the command for the known
  // package.
  EXPECT_EQ(MissingLibrariesMessage({"libre2.so.9", "libodd.so.1"}, table),
            "Quorvane не сможет запуститься: в системе не хватает библиотек libre2.so.9, libodd.so.1.\n\n"
            "Установите пакеты: libre2-9\n(например: sudo apt install libre2-9)\nи пакеты, в которых есть "
            "libodd.so.1,\nи запустите установку снова.");
  // With no known package there is no command to suggest, so the apt example is left out.
  EXPECT_EQ(MissingLibrariesMessage({"libodd.so.1"}, table),
            "Quorvane не сможет запуститься: в системе не хватает библиотек libodd.so.1.\n\n"
            "Установите пакеты, в которых они есть, и запустите установку снова.");
}

TEST(SetupLibraries, TheLoaderAnswersForRealPrograms) {
  // This test program itself: everything it needs is there.
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  // MissingLibraries takes the program's contents, not its path.
  std::string bytes;
  {
    FILE* f = std::fopen(self.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  EXPECT_EQ(MissingLibraries(bytes), std::vector<std::string>{});
  // Not a program: nothing to say.
  EXPECT_EQ(MissingLibraries("#!/bin/sh\n"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvane::setup
