/*
 * Checks how game folders and drives are found through Wine: parsing registry text, mapping
 * Windows paths to Unix ones, and listing the Wine prefixes in a home folder. The last test joins
 * these steps through MachinePathValues and DriveRoots. Prefixes are built inside the sandbox, and
 * kGameValues is the list of wanted values shared by the parser and lookup tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "core/files.h"
#include "platform/registry.h"
#include "support/fake_game.h"
#include "support/sandbox.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

// ParseWineRegistry answers by position: result i belongs to entry i, and a value that is not
// found leaves an empty string in its place. Reordering this list breaks the indexed checks below.
const std::vector<MachineValue> kGameValues = {
    {"SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft", "InstallPath"},
    {"SOFTWARE\\Blizzard Entertainment\\World of Warcraft", "InstallPath"},
    {"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\World of Warcraft", "InstallLocation"},
};

std::string Fixture(const char* name) { return *core::ReadFile(fs::path(QUORVANE_FIXTURES) / "wow" / name); }

TEST(WineRegistry, ReadsTextValuesOfTheWantedKeysIgnoringCase) {
  auto got = detail::ParseWineRegistry(Fixture("system.reg"), kGameValues);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "C:\\Program Files (x86)\\World of Warcraft\\");  // the first of two lines
  EXPECT_EQ(got[1], "D:\\Игры\\WoW");  // escaped UTF-16, key and value names in other case
  EXPECT_EQ(got[2], "");               // binary data is no text; the subkey's value is not the key's
}

TEST(WineRegistry, GarbageNeverFails) {
  std::vector<std::string> inputs = {
      "",
      "[Software\\\\Blizzard Entertainment\\\\World of Warcraft",                              // no closing bracket
      "[SOFTWARE\\\\Blizzard Entertainment\\\\World of Warcraft]\n\"InstallPath\"=\"C:\\\\x",  // no closing quote
      "[SOFTWARE\\\\Blizzard Entertainment\\\\World of Warcraft]\n\"InstallPath\"\n\"InstallPath\"=",
      "[SOFTWARE\\\\Blizzard Entertainment\\\\World of Warcraft]\n\"InstallPath\"=\"\\x\\xd800\\",
  };
  // The fixed seed gives the same 200 strings on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::string s(static_cast<std::size_t>(rng() % 400), '\0');
    // These eleven characters are mostly registry file syntax, which takes the parser into more of
    // its branches than arbitrary bytes would.
    for (auto& c : s) c = "[]\"\\=x0:\n@ "[rng() % 11];
    inputs.push_back(s);
  }
  for (const auto& in : inputs) {
    auto got = detail::ParseWineRegistry(in, kGameValues);
    ASSERT_EQ(got.size(), 3u);
    // Entry 0 is the WOW6432Node key, which none of the inputs names; the damaged InstallPath
    // lines above belong to entry 1.
    EXPECT_EQ(got[0], "");
  }
  // Lone surrogates become replacement characters, not broken UTF-8.
  auto lone = detail::ParseWineRegistry("[K]\n\"V\"=\"a\\xd800b\"\n", {{"K", "V"}});
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  EXPECT_EQ(lone[0],
            "a\xEF\xBF\xBD"
            "b");
}

class WinePrefixTest : public testkit::Sandbox {
 protected:
  // Keeps the WINEPREFIX of whoever runs the tests out of the results; a test that needs one calls
  // Set.
  testkit::ScopedEnv wineprefix_{"WINEPREFIX", std::nullopt};
};

TEST_F(WinePrefixTest, MapsWindowsPathsThroughTheDriveLinks) {
  testkit::FakeWinePrefix wine(Path("pfx"));
  fs::create_directories(wine.DriveC() / "Program Files (x86)/World of Warcraft");
  fs::create_directories(Path("games/WoW"));
  wine.Drive('d', Path("games"));
  const fs::path c = fs::canonical(wine.DriveC());
  // An empty result means the path cannot be mapped. "D:\wow" goes through the d: link to games
  // and then matches WoW without regard to case. "Missing\.." has to cancel out as text, since no
  // such folder exists on disk.
  struct Case {
    std::string in;
    fs::path want;
  } cases[] = {
      {"C:\\Program Files (x86)\\World of Warcraft\\", c / "Program Files (x86)/World of Warcraft"},
      {"c:/program files (x86)/WORLD OF WARCRAFT", c / "Program Files (x86)/World of Warcraft"},
      {"C:\\Program Files (x86)\\Missing\\..\\World of Warcraft", c / "Program Files (x86)/World of Warcraft"},
      {"\\\\?\\C:\\Users", c / "Users"},  // not there: kept as written
      {"D:\\wow", Path("games/WoW")},
      {"\\\\?\\unix\\home\\user\\WoW\\", "/home/user/WoW"},
      {"E:\\x", ""},       // no such drive
      {"C:relative", ""},  // relative to a drive's current folder
      {"/home/user", ""},  // no drive at all
      {"", ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(detail::MapWinePath(wine.Path(), tc.in), tc.want) << tc.in;
}

TEST_F(WinePrefixTest, FindsPrefixesOfEveryKindOnce) {
  auto prefix = [&](const std::string& rel) {
    Write(rel + "/system.reg", "WINE REGISTRY Version 2\n");
    return fs::canonical(Path(rel));
  };
  fs::path custom = Path("custom");
  // This folder has no system.reg, unlike those made by the helper above, but is still expected
  // because WINEPREFIX names it.
  fs::create_directories(custom / "dosdevices");
  wineprefix_.Set(custom.string());
  fs::path dot_wine = prefix("home/.wine");
  fs::path bnet = prefix("home/Games/battlenet");
  fs::path other = prefix("home/Games/zz-other");
  // Has neither system.reg nor dosdevices, so it must not appear in the result.
  fs::create_directories(Path("home/Games/not-a-prefix"));
  // Leads to a prefix that also lies in ~/Games, and the next file names ~/.wine again in quotes;
  // each may be listed only once.
  Write("home/.config/lutris/games/battlenet-1700.yml",
        "game:\n  exe: drive_c/Program Files (x86)/Battle.net/Battle.net Launcher.exe\n  prefix: ~/Games/battlenet\n");
  Write("home/.config/lutris/games/again-1701.yml", "game:\n  prefix: '" + dot_wine.string() + "'\n");
  fs::path steam_pfx = prefix("home/.local/share/Steam/steamapps/compatdata/2001/pfx");
  fs::path lib_pfx = prefix("library/steamapps/compatdata/3001/pfx");
  // The first library is the Steam folder itself, which the link below reaches a second time. The
  // second library lies outside the home folder and is named only here.
  Write("home/.local/share/Steam/steamapps/libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + Path("home/.local/share/Steam").string() +
            "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + Path("library").string() + "\"\n\t}\n}\n");
  fs::create_directories(Path("home/.steam"));
  fs::create_directory_symlink(Path("home/.local/share/Steam"), Path("home/.steam/steam"));
  fs::path bottle = prefix("home/.local/share/bottles/bottles/Battle-net");

  // The order is checked too: the WINEPREFIX folder comes first, then ~/.wine, ~/Games, Steam and
  // Bottles.
  std::vector<fs::path> want = {fs::canonical(custom), dot_wine, bnet, other, steam_pfx, lib_pfx, bottle};
  EXPECT_EQ(detail::WinePrefixes(), want);
}

TEST_F(WinePrefixTest, RegistryValuesAndDrivesOfAllPrefixes) {
  testkit::FakeWinePrefix first(Path("home/.wine"));
  first.Registry({{"Software\\Wow6432Node\\Blizzard Entertainment\\World of Warcraft", "InstallPath",
                   "C:\\Program Files (x86)\\World of Warcraft\\"}});
  fs::create_directories(first.DriveC() / "Program Files (x86)/World of Warcraft");
  testkit::FakeWinePrefix second(Path("second"));
  // Puts this prefix ahead of ~/.wine in the results below.
  wineprefix_.Set(second.Path().string());
  second.Registry({{"Software\\Blizzard Entertainment\\World of Warcraft", "InstallPath", "D:\\WoW"}});
  fs::create_directories(Path("mnt/WoW"));
  second.Drive('d', Path("mnt"));
  // Must be left out of DriveRoots, which lists only the c:, d: and z: targets of this prefix and
  // then the c: of the other.
  second.Drive('e', Path("gone"));  // a broken drive link

  // Prefix order outranks the order of the wanted values: the first prefix matches entry 0 and the
  // second only entry 1, yet mnt/WoW leads because its prefix does.
  EXPECT_EQ(MachinePathValues(kGameValues),
            (std::vector<fs::path>{Path("mnt/WoW"),
                                   fs::canonical(first.DriveC()) / "Program Files (x86)/World of Warcraft"}));
  // The same folder through two prefixes ("/" as Z:) is one drive.
  EXPECT_EQ(DriveRoots(),
            (std::vector<fs::path>{fs::canonical(second.DriveC()), Path("mnt"), "/", fs::canonical(first.DriveC())}));

  // A changed registry file is read again.
  second.Registry({{"Software\\Blizzard Entertainment\\World of Warcraft", "InstallPath", "D:\\Elsewhere\\WoW"}});
  // A result kept from the earlier call would still be mnt/WoW. The Elsewhere folder was never
  // created, so a path is returned even when nothing exists there.
  EXPECT_EQ(MachinePathValues(kGameValues).front(), Path("mnt/Elsewhere/WoW"));
}

}  // namespace
}  // namespace quorvane::platform
