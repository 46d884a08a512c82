#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "core/files.h"
#include "support/fake_game.h"
#include "support/sandbox.h"
#include "wow/detect.h"

namespace quorvane::wow {
namespace {

namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A sandbox whose Wine prefixes are only those the test makes.
class DetectTest : public testkit::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (const char* wp = std::getenv("WINEPREFIX")) saved_ = wp;
    ::unsetenv("WINEPREFIX");
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("WINEPREFIX", saved_->c_str(), 1);
    } else {
      ::unsetenv("WINEPREFIX");
    }
    Sandbox::TearDown();
  }
  std::optional<std::string> saved_;
};

TEST_F(DetectTest, BuildInfo) {
  EXPECT_EQ(detail::readBuildInfo(fs::path(QUORVANE_FIXTURES) / "wow/build.info"),
            (Map{{"wow", "11.0.5.57689"}, {"wow_classic", "5.5.1.60000"}, {"wow_classic_era", "1.15.4.56738"}}));
  struct Case {
    const char* text;
    Map want;
  } cases[] = {
      {"Version!STRING:0|Product!STRING:0\n11.0.5|wow\n", {{"wow", "11.0.5"}}},
      {"Product|Version\r\nwow|1\r\nwow|2\r\n", {{"wow", "2"}}},                  // a later line wins
      {"Product|Version|Product\nwow|1|wowt\n", {{"wowt", "1"}}},                 // a later column wins
      {"Version|Other|Product\n1|x\n\n2|y|wow\n|\n", {{"wow", "2"}}},             // short lines skipped
      {"Branch!STRING:0|Version!STRING:0|Build Key!HEX:16\nus|11.0.5|ab\n", {}},  // no Product column
      {"version|product\n1|wow\n", {}},                                           // column names are exact
      {"Version|Product", {}},                                                    // one line
      {"", {}},
      {"\x00\xff|\n\n|||", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::parseBuildInfo(c.text), c.want) << c.text;
  EXPECT_EQ(detail::readBuildInfo(Path("missing")), Map{});
  fs::create_directories(Path("dir/.build.info"));
  EXPECT_EQ(detail::readBuildInfo(Path("dir/.build.info")), Map{});
}

TEST_F(DetectTest, HasExecutable) {
  struct Case {
    const char* entry;
    bool dir;
    bool want;
  } cases[] = {
      {"Wow.exe", false, true},
      {"WowT.exe", false, true},
      {"WowClassic.EXE", false, true},
      {"World of Warcraft.app", true, true},
      {"World of Warcraft Launcher.exe", false, true},
      {"Wow.app", true, true},
      {"Wow.exe.bak", false, false},
      {"NotWow.exe", false, false},
      {"Data", true, false},
  };
  for (const auto& c : cases) {
    fs::path dir = Path(std::string("c-") + c.entry);
    if (c.dir) {
      fs::create_directories(dir / c.entry);
    } else {
      Write(std::string("c-") + c.entry + "/" + c.entry, "MZ");
    }
    EXPECT_EQ(detail::hasExecutable(dir), c.want) << c.entry;
  }
  EXPECT_FALSE(detail::hasExecutable(Path("missing")));
}

TEST_F(DetectTest, InstallsUnderARoot) {
  testkit::FakeGame game(Path("World of Warcraft"));
  game.BuildInfo({{"wow", "11.0.5.57689"}, {"wow_classic_era", "1.15.4.56738"}, {"wow_anniversary", "2.5.4.1"}});
  game.Client("_retail_");
  fs::create_directories(game.Root() / "_retail_/interface/addons");  // names in other case on disk
  game.Client("_PTR_", false);
  Write("World of Warcraft/_PTR_/WowT.exe", "MZ");  // not listed: found by its program
  game.Client("_classic_beta_");                    // belongs to WoW Forever
  game.Client("_classic_era_", false);              // listed: no program needed
  game.Client("_classic_", false);                  // neither listed nor a program
  Write("World of Warcraft/_beta_", "a file");      // not a folder
  game.Client("../elsewhere/xptr");
  fs::create_directory_symlink(Path("elsewhere/xptr"), game.Root() / "_xptr_");  // links are followed
  // "wow_anniversary" is listed, but there is no _anniversary_ folder.

  const std::string root = game.Root().string();
  auto got = Installs(root);
  struct Want {
    const char* flavor;
    const char* client;
    const char* dir;
    const char* addons;
    const char* version;
  } want[] = {
      {"forever", "_classic_beta_", "_classic_beta_", "_classic_beta_/Interface/AddOns", ""},
      {"retail", "_retail_", "_retail_", "_retail_/interface/addons", "11.0.5.57689"},
      {"retail", "_ptr_", "_PTR_", "_PTR_/Interface/AddOns", ""},
      {"retail", "_xptr_", "_xptr_", "_xptr_/Interface/AddOns", ""},
      {"classic_era", "_classic_era_", "_classic_era_", "_classic_era_/Interface/AddOns", "1.15.4.56738"},
  };
  ASSERT_EQ(got.size(), std::size(want));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].client);
    EXPECT_EQ(got[i].Flavor.ID, want[i].flavor);
    EXPECT_EQ(got[i].Client, want[i].client);
    EXPECT_EQ(got[i].Root, root);
    EXPECT_EQ(got[i].Dir, root + "/" + want[i].dir);
    EXPECT_EQ(got[i].AddOnsDir, root + "/" + want[i].addons);
    EXPECT_EQ(got[i].Version, want[i].version);
  }
  EXPECT_EQ(nlohmann::ordered_json(got[1]).dump(),
            R"({"flavor":{"id":"retail","name":"Retail"},"client":"_retail_","root":")" + root + R"(","dir":")" + root +
                R"(/_retail_","addonsDir":")" + root + R"(/_retail_/interface/addons","version":"11.0.5.57689"})");

  // Without a Product column every client depends on its program.
  Write("World of Warcraft/.build.info", "Branch!STRING:0|Version!STRING:0\neu|11.0.5\n");
  std::vector<std::string> clients;
  for (const auto& i : Installs(root)) clients.push_back(i.Client);
  EXPECT_EQ(clients, (std::vector<std::string>{"_classic_beta_", "_retail_", "_ptr_", "_xptr_"}));

  EXPECT_TRUE(Installs("").empty());
  EXPECT_TRUE(Installs(Path("missing").string()).empty());
}

TEST_F(DetectTest, NormalizeRoot) {
  testkit::FakeGame game(Path("Games/World of Warcraft"));
  game.Client("_retail_");
  fs::path addon = game.SimpleAddon("_retail_", "Foo");
  fs::create_directories(addon / "Libs");
  const std::string root = game.Root().string();
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {root, root},
      {root + "/", root},
      {"  " + root + "/_retail_ \n", root},
      {root + "/_retail_/Interface", root},
      {root + "/_retail_/Interface/AddOns", root},
      {addon.string(), root},
      {(addon / "Libs").string(), ""},  // one level too deep
      {root + "/_retail_/Interface/../Interface/AddOns/Foo", root},
      {root + "/_PTR_", root},  // a client name, even in capitals
      {Path("Games").string(), ""},
      {"", ""},
      {"/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeRoot(c.in), c.want) << c.in;
}

TEST_F(DetectTest, FindRootsFromCandidatesAndTheHomeFolder) {
  testkit::FakeGame given(Path("given/WoW"));
  given.Client("_retail_");
  testkit::FakeGame home(Path("home/Games/World of Warcraft"));
  home.Client("_classic_era_");
  const std::string g = given.Root().string();
  // No Wine prefix at all: the usual folders below the home folder are searched.
  EXPECT_EQ(FindRoots({"", g + "/_retail_/Interface/AddOns", Upper(g) + "/_retail_", home.Root().string()}),
            (std::vector<std::string>{g, home.Root().string()}));
  EXPECT_EQ(FindRoots(), (std::vector<std::string>{home.Root().string()}));
  // An unrelated Wine prefix does not hide the game kept under the home folder.
  testkit::FakeWinePrefix wine(Path("home/.wine"));
  EXPECT_EQ(FindRoots(), (std::vector<std::string>{home.Root().string()}));
}

// The game under drive_c/Program Files (x86)/World of Warcraft of a Wine prefix is found through
// the prefix's registry and through its drive links, and is one root either way.
TEST_F(DetectTest, FindRootsInWinePrefixes) {
  testkit::FakeWinePrefix wine(Path("home/.wine"));
  testkit::FakeGame game(wine.DriveC() / "Program Files (x86)/World of Warcraft");
  game.BuildInfo({{"wow", "11.0.5.57689"}});
  game.Client("_retail_");
  const std::string root = fs::canonical(game.Root()).string();

  // Through the drive C: link alone.
  EXPECT_EQ(FindRoots(), std::vector<std::string>{root});

  // Through the registry as well (the installer's path, in other letter case): still one root.
  wine.Registry({{"Software\\Wow6432Node\\Blizzard Entertainment\\World of Warcraft", "InstallPath",
                  "c:\\program files (x86)\\world of warcraft\\"}});
  EXPECT_EQ(FindRoots(), std::vector<std::string>{root});

  // The registry alone finds a game outside the usual folders, ahead of the drive search.
  testkit::FakeGame other(wine.DriveC() / "Spiele/WoW");
  other.Client("_anniversary_");
  testkit::FakeWinePrefix proton(Path("home/.local/share/Steam/steamapps/compatdata/1234/pfx"));
  proton.Registry({{"SOFTWARE\\Blizzard Entertainment\\World of Warcraft", "InstallPath",
                    "Z:" + fs::canonical(other.Root()).string()}});
  const std::string other_root = fs::canonical(other.Root()).string();
  EXPECT_EQ(FindRoots(), (std::vector<std::string>{root, other_root}));
  wine.Registry(
      {{"SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft", "InstallPath", "C:\\Spiele\\WoW"}});
  EXPECT_EQ(FindRoots(), (std::vector<std::string>{other_root, root}));

  // What the root holds.
  auto installs = Installs(root);
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].Client, "_retail_");
  EXPECT_EQ(installs[0].Version, "11.0.5.57689");
  EXPECT_EQ(installs[0].AddOnsDir, root + "/_retail_/Interface/AddOns");

  // A prefix whose registry is garbage still gives its drives.
  const char garbage[] = "\x00\xff[garbage\n\"InstallPath\"=\"C:\\";
  Write("home/.wine/system.reg", std::string(garbage, sizeof garbage - 1));
  EXPECT_EQ(FindRoots(), (std::vector<std::string>{other_root, root}));
}

}  // namespace
}  // namespace quorvane::wow
