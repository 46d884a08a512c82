/*
 * Tests a settings store that keeps settings.json and state.json in one folder. A typical test
 * opens a store in its sandbox, claims the folder, changes settings or install records through
 * callbacks, and then checks the text on disk or opens a second store to read it back. The claim
 * comes before any change, because a store without it writes nothing, and it lasts as long as the
 * store object. Other tests plant damaged or mistyped files first, run threads against one store,
 * or block the write to check that memory and disk stay in step.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <thread>

#include "config/store.h"
#include "core/files.h"
#include "core/json.h"
#include "platform/secret.h"
#include "support/sandbox.h"

namespace quorvane::config {
namespace {

namespace fs = std::filesystem;

// Also the order in which sites missing from a stored list are appended to it.
const std::vector<std::string> kDefaultOrder = {"curseforge", "wago", "tukui", "github", "wowi"};

class StoreTest : public testkit::Sandbox {
 protected:
  // Opens and claims, so the result may write. The claim is held until the last pointer to the
  // store goes, so an earlier store on the same folder has to be released before this is called
  // again.
  std::shared_ptr<Store> OpenIn(const std::string& rel) {
    auto s = Store::Open(Path(rel).string());
    EXPECT_TRUE(s.ok()) << s.error().text();
    if (!s.ok()) return nullptr;
    // A core::Error converts to true when there is an error, so EXPECT_FALSE and ASSERT_FALSE on
    // one mean that the call succeeded.
    EXPECT_FALSE((*s)->Claim());
    return *s;
  }
  // A second store on the same folder, only to read what the first one wrote.
  std::shared_ptr<Store> ReadBack(const std::string& rel) {
    // Makes no claim, so it can be used while the first store is still open.
    auto s = Store::Open(Path(rel).string());
    EXPECT_TRUE(s.ok()) << s.error().text();
    return s.ok() ? *s : nullptr;
  }
  std::string Read(const std::string& rel) const {
    auto r = core::ReadFile(Path(rel));
    // A missing file yields a marker text, so a comparison fails with a readable message.
    return r ? *r : "<missing>";
  }
};

TEST_F(StoreTest, OpensWithDefaultsInTheGivenOrTheUsersFolders) {
  auto s = OpenIn("data");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Dir, Path("data").string());
  EXPECT_EQ(s->CacheDir, Path("data/cache").string());
  EXPECT_TRUE(fs::is_directory(Path("data/cache")));
  Settings st = s->Settings();
  EXPECT_EQ(st.Channel, "stable");
  EXPECT_EQ(st.Sources, kDefaultOrder);
  EXPECT_TRUE(st.Disabled.empty());
  // 30 is what an unset interval gives; the stored CheckEvery is then 0, as the test of damaged
  // files shows.
  EXPECT_EQ(st.CheckMinutes(), 30);
  EXPECT_TRUE(st.TrayOnClose());
  EXPECT_FALSE(fs::exists(Path("data/settings.json")));  // nothing is written until something changes

  // An empty path means the user's own folders. Settings and cache then lie in separate trees,
  // while a given folder has its cache inside it.
  auto user = Store::Open("");
  ASSERT_TRUE(user.ok()) << user.error().text();
  EXPECT_EQ((*user)->Dir, Path("home/.config/Quorvane").string());
  EXPECT_EQ((*user)->CacheDir, Path("home/.cache/Quorvane/cache").string());

  // A folder that cannot be made fails the open.
  Write("file", "x");
  // "file" is an ordinary file, so no folder can be made below it.
  EXPECT_FALSE(Store::Open(Path("file/sub").string()).ok());
}

TEST_F(StoreTest, FilesAreWrittenInTheirFixedForm) {
  auto s = OpenIn("data");
  // The callback edits the settings, and the store then puts them in order and writes them. Naming
  // only github is enough: the other four sites are appended in the default order.
  ASSERT_FALSE(s->Update([](Settings& st) {
    st.WoWRoot = "/games/World of Warcraft";
    st.Sources = {"github"};
    st.Keys["wowi"] = "dpapi:b";  // stored as given; sorted in the file
    st.Keys["curseforge"] = "dpapi:a";
  }));
  // The whole text is compared, final newline included. An empty "disabled" list is written as
  // null, and members that were not set, such as checkEvery, are left out.
  EXPECT_EQ(Read("data/settings.json"), R"({
  "wowRoot": "/games/World of Warcraft",
  "client": "",
  "channel": "stable",
  "sources": [
    "github",
    "curseforge",
    "wago",
    "tukui",
    "wowi"
  ],
  "disabled": null,
  "keys": {
    "curseforge": "dpapi:a",
    "wowi": "dpapi:b"
  }
}
)");
  ASSERT_FALSE(s->Update([](Settings& st) {
    st.Keys.clear();
    st.Disabled = {"tukui"};
    st.CheckEvery = -1;
    st.CloseToTray = false;
    st.MCPToken = "dpapi:t";
  }));
  // Cleared keys are written as {}, not null. closeToTray is written although it is false, since
  // leaving it out would read back as the default, which is true.
  EXPECT_NE(Read("data/settings.json").find(R"(  "disabled": [
    "tukui"
  ],
  "keys": {},
  "checkEvery": -1,
  "closeToTray": false,
  "mcpToken": "dpapi:t"
}
)"),
            std::string::npos);
  auto reopened = ReadBack("data");
  EXPECT_EQ(reopened->Settings().CheckMinutes(), 0);  // -1 means never
  EXPECT_FALSE(reopened->Settings().TrayOnClose());

  // The record is filed under a normalised form of this path, which is why the keys in state.json
  // are in lower case.
  ASSERT_FALSE(s->UpdateInstall("/games/wow/_retail_/Interface/AddOns", [](InstallState& r) {
    r.Packages.push_back({.Source = "wowi",
                          .ID = "123",
                          .Name = "Bag Sorter",
                          .URL = "https://example.test/123",
                          .Folders = {"BagSorter", "BagSorter_Options"},
                          .Version = "1.0",
                          .FileID = "",
                          .InstalledAt = *core::ParseRFC3339("2026-12-01T10:20:30.5Z")});
    // Leaves the version, file id and time unset, to show how a partly filled record is written.
    r.Packages.push_back({.Source = "github", .ID = "o/r", .Name = "R", .URL = "u", .Folders = {"R"}});
  }));
  ASSERT_FALSE(
      s->UpdateInstall("/games/wow/_classic_era_/Interface/AddOns", [](InstallState& r) { r.Ignored = {"questie"}; }));
  // Installs are sorted by key, so _classic_era_ comes first although it was added last. An empty
  // version, fileId or ignored list is left out, while an empty package list is written as null
  // and an unset time as year 1.
  EXPECT_EQ(Read("data/state.json"), R"({
  "installs": {
    "/games/wow/_classic_era_/interface/addons": {
      "packages": null,
      "ignored": [
        "questie"
      ]
    },
    "/games/wow/_retail_/interface/addons": {
      "packages": [
        {
          "source": "wowi",
          "id": "123",
          "name": "Bag Sorter",
          "url": "https://example.test/123",
          "folders": [
            "BagSorter",
            "BagSorter_Options"
          ],
          "version": "1.0",
          "installedAt": "2026-12-01T10:20:30.5Z"
        },
        {
          "source": "github",
          "id": "o/r",
          "name": "R",
          "url": "u",
          "folders": [
            "R"
          ],
          "installedAt": "0001-01-01T00:00:00Z"
        }
      ]
    }
  }
}
)");
  // And it reads back the same.
  auto back = ReadBack("data")->Install("/games/wow/_retail_/Interface/AddOns");
  ASSERT_EQ(back.Packages.size(), 2u);
  EXPECT_EQ(core::FormatRFC3339(back.Packages[0].InstalledAt), "2026-12-01T10:20:30.5Z");
  // The year 1 written for an unset time reads back as unset, not as a real date.
  EXPECT_TRUE(core::IsZero(back.Packages[1].InstalledAt));
  EXPECT_EQ(back.Packages[0].Folders, (std::vector<std::string>{"BagSorter", "BagSorter_Options"}));
}

TEST_F(StoreTest, SourcesAreNormalised) {
  struct Case {
    // Raw JSON, so the list can also hold what Settings could not. Known names keep their order
    // and count once, unknown ones and non-strings are dropped, and missing ones follow in default
    // order: github, bogus, github, wago gives github, wago, then curseforge, tukui, wowi.
    // Anything but a list gives the default order.
    const char* stored;
    std::vector<std::string> want;
  } cases[] = {
      {R"(["github", "bogus", "github", "wago"])", {"github", "wago", "curseforge", "tukui", "wowi"}},
      {R"(["wowi", "github", "tukui", "wago", "curseforge"])", {"wowi", "github", "tukui", "wago", "curseforge"}},
      {R"([])", kDefaultOrder},
      {R"(null)", kDefaultOrder},
      {R"([1, "tukui", null, "CurseForge"])", {"tukui", "curseforge", "wago", "github", "wowi"}},
      {R"("github")", kDefaultOrder},
  };
  for (const auto& c : cases) {
    Write("data/settings.json", std::string(R"({"sources": )") + c.stored + "}");
    // The store is a temporary that goes at the end of the statement, which frees the claim for
    // the next round.
    EXPECT_EQ(OpenIn("data")->Settings().Sources, c.want) << c.stored;
  }
  // Every change normalises again.
  auto s = OpenIn("data");
  ASSERT_FALSE(s->Update([](Settings& st) { st.Sources = {"wago", "wago", "x"}; }));
  EXPECT_EQ(s->Settings().Sources, (std::vector<std::string>{"wago", "curseforge", "tukui", "github", "wowi"}));
}

TEST_F(StoreTest, DamagedOrOddFilesLeaveDefaultsAndAreKept) {
  // The same text goes into both files. Valid JSON with an object on top is read member by member,
  // so one bad value costs only itself. Text that does not parse, or has a list on top, is dropped
  // whole: the truncated case yields no wowRoot although "/g" can be seen in it. 1e3 and
  // 99999999999 are numbers but not integers that fit, so they count as mistyped.
  struct Case {
    const char* text;
    bool broken;       // kept as ".broken" before anything replaces it
    const char* root;  // WoWRoot read
    int check;         // CheckEvery read
  } cases[] = {
      {R"({"wowRoot": "/g", "checkEvery": 60, "unknown": {"x": 1}})", false, "/g", 60},
      {R"({"WOWROOT": "/g"})", false, "/g", 0},  // names match without regard to case
      {R"({"wowRoot": 5, "checkEvery": "60", "client": "_retail_"})", false, "", 0},  // mistyped members skipped
      {R"({"checkEvery": 1e3})", false, "", 0},
      {R"({"checkEvery": 99999999999})", false, "", 0},
      {R"(null)", false, "", 0},
      {R"({"wowRoot": "/g", "checkEv)", true, "", 0},  // truncated
      {R"([1, 2])", true, "", 0},
      {"\x01\xff\xfe garbage", true, "", 0},
      {" \n", false, "", 0},  // empty: nothing worth keeping
  };
  for (const auto& c : cases) {
    // Starts each case with no folder; a ".broken" file left by the case before would spoil the
    // check below.
    fs::remove_all(Path("data"));
    Write("data/settings.json", c.text);
    Write("data/state.json", c.text);
    auto s = OpenIn("data");
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->Settings().WoWRoot, c.root) << c.text;
    EXPECT_EQ(s->Settings().CheckEvery, c.check) << c.text;
    EXPECT_EQ(s->Settings().Channel, "stable");
    EXPECT_TRUE(s->Install("/x").Packages.empty());
    // The copy is made by the claim inside OpenIn; merely opening the store leaves the file where
    // it is.
    EXPECT_EQ(fs::exists(Path("data/settings.json.broken")), c.broken) << c.text;
    if (c.broken) {
      EXPECT_EQ(Read("data/settings.json.broken"), c.text);
      EXPECT_EQ(Read("data/state.json.broken"), c.text);
    }
    // The next write replaces the file, and writes the channel it defaulted to.
    ASSERT_FALSE(s->Update([](Settings&) {}));
    EXPECT_NE(Read("data/settings.json").find(R"("channel": "stable")"), std::string::npos);
  }
  // Damage is contained at each level: the numeric id and the unreadable date fall back to empty
  // values, the 3 is no package and is dropped, and the bad "/b" does not affect "/a".
  Write("data/state.json",
        R"({"installs": {"/a": {"packages": [{"id": 7, "name": "N", "installedAt": "yesterday"}, 3]}, "/b": 1}})");
  auto s = OpenIn("data");
  auto rec = s->Install("/a");
  ASSERT_EQ(rec.Packages.size(), 1u);
  EXPECT_EQ(rec.Packages[0].ID, "");
  EXPECT_EQ(rec.Packages[0].Name, "N");
  EXPECT_TRUE(core::IsZero(rec.Packages[0].InstalledAt));
}

TEST_F(StoreTest, InstallKeysAndCopies) {
  struct Case {
    const char* a;
    const char* b;
  } cases[] = {
      {"/Games/WoW/_retail_/Interface/AddOns", "/games/wow/_retail_/interface/addons/"},
      {"/Games//WoW/./_retail_/Interface/AddOns", "/games/wow/_classic_/../_retail_/interface/addons"},
      {"/Игры/WoW", "/игры/wow"},
  };
  // Letter case, a closing slash, doubled slashes, "." and ".." make no difference, and case is
  // folded beyond ASCII as well. The test creates none of these folders, so the key has to come
  // from the text of the path alone.
  for (const auto& c : cases) EXPECT_EQ(InstallKey(c.a), InstallKey(c.b)) << c.a;
  EXPECT_EQ(InstallKey("/Games/WoW/_retail_/Interface/AddOns/"), "/games/wow/_retail_/interface/addons");

  auto s = OpenIn("data");
  ASSERT_FALSE(s->UpdateInstall(
      "/G/AddOns", [](InstallState& r) { r.Packages.push_back({.Source = "wago", .ID = "x", .Folders = {"A"}}); }));
  // Asked for with another spelling than the one it was stored under.
  InstallState copy = s->Install("/g/addons/");
  ASSERT_EQ(copy.Packages.size(), 1u);
  // Changes the nested list as well as the record, to show that the copy shares nothing with the
  // store.
  copy.Packages[0].Folders.push_back("B");
  copy.Ignored.push_back("a");
  EXPECT_EQ(s->Install("/G/AddOns").Packages[0].Folders, std::vector<std::string>{"A"});
  EXPECT_TRUE(s->Install("/G/AddOns").Ignored.empty());
  // An unknown path gives an empty record, not an error.
  EXPECT_TRUE(s->Install("/other").Packages.empty());
}

TEST_F(StoreTest, SiteKeysAreKeptProtected) {
  auto s = OpenIn("data");
  ASSERT_FALSE(s->SetKey("wago", "  secret-wago-key \n"));
  // The blanks and the newline around the key, as pasting might leave them, are gone.
  EXPECT_EQ(s->Key("wago"), "secret-wago-key");
  EXPECT_EQ(s->Key("curseforge"), "");
  EXPECT_TRUE(s->Settings().Keys.empty());  // copies never carry keys
  // The file must hold the key only in protected form, marked by the "dpapi:" prefix, and a second
  // store must still be able to open it.
  std::string file = Read("data/settings.json");
  EXPECT_EQ(file.find("secret-wago-key"), std::string::npos);
  EXPECT_NE(file.find(R"("wago": "dpapi:)"), std::string::npos);
  EXPECT_EQ(ReadBack("data")->Key("wago"), "secret-wago-key");

  ASSERT_FALSE(s->SetKey("wago", "   "));  // blanks remove the key
  EXPECT_EQ(s->Key("wago"), "");
  EXPECT_EQ(Read("data/settings.json").find("\"wago\": \"dpapi"), std::string::npos);

  // Keys that cannot be opened read as no key.
  ASSERT_FALSE(s->Update([](Settings& st) {
    // Update stores keys as given, which is how these get past SetKey: one lacks the prefix, and
    // the other two carry content that was never produced by protecting a key.
    st.Keys["curseforge"] = "plain-text";
    st.Keys["wowi"] = "dpapi:%%%";
    st.Keys["github"] = "dpapi:" + std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  }));
  for (const char* site : {"curseforge", "wowi", "github"}) EXPECT_EQ(s->Key(site), "") << site;

  // Settings copied to another user: the key reads as absent.
  ASSERT_FALSE(s->SetKey("wago", "k2"));
  ::setenv("XDG_DATA_HOME", Path("other-user").c_str(), 1);
  // The settings file has not changed, only XDG_DATA_HOME, so opening a key depends on something
  // kept outside the settings folder.
  EXPECT_EQ(ReadBack("data")->Key("wago"), "");
}

TEST_F(StoreTest, MCPTokenIsMadeOnceAndKeptProtected) {
  auto s = OpenIn("data");
  // The first call makes the token and writes it; the later calls, here and in a second store,
  // must return the same one.
  auto t = s->MCPToken();
  ASSERT_TRUE(t.ok()) << t.error().text();
  // 48 hexadecimal digits stand for 24 bytes.
  EXPECT_EQ(t->size(), 48u);
  EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(*s->MCPToken(), *t);
  EXPECT_EQ(*ReadBack("data")->MCPToken(), *t);
  EXPECT_EQ(Read("data/settings.json").find(*t), std::string::npos);
  EXPECT_NE(Read("data/settings.json").find(R"("mcpToken": "dpapi:)"), std::string::npos);

  // A token from before protection is used as it is; one that cannot be opened is replaced.
  s.reset();
  Write("data/settings.json", R"({"mcpToken": "legacy-token"})");
  EXPECT_EQ(*OpenIn("data")->MCPToken(), "legacy-token");
  // Has the prefix but cannot be opened. Unlike a site key, which then reads as absent, the token
  // is made anew.
  Write("data/settings.json", R"({"mcpToken": "dpapi:AAAA"})");
  auto fresh = OpenIn("data")->MCPToken();
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->size(), 48u);
  // Another store sees the same value, so the replacement was written to the file and not just
  // returned.
  EXPECT_EQ(*OpenIn("data")->MCPToken(), *fresh);
}

TEST_F(StoreTest, ConcurrentFirstMCPTokensAgree) {
  // A race may not show in a single run, hence several rounds, each in a new folder where no token
  // exists yet.
  for (int round = 0; round < 5; ++round) {
    auto s = OpenIn("round" + std::to_string(round));
    constexpr int kThreads = 8;
    std::vector<std::string> got(kThreads);
    // Holds the threads until all eight are ready, so their first calls overlap as much as
    // possible.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        auto t = s->MCPToken();
        // Each thread writes only its own element of a vector that is already at full size, so no
        // lock is needed, and the results are read after the joins. An error goes in as text, so
        // it shows up in the comparison.
        got[static_cast<std::size_t>(i)] = t ? *t : "error: " + t.error().text();
      });
    }
    for (auto& th : threads) th.join();
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
    EXPECT_EQ(*s->MCPToken(), got[0]);
  }
}

// Writes hold the lock across the file: concurrent changes all reach the file, none is lost.
TEST_F(StoreTest, ConcurrentChangesAllReachTheFiles) {
  auto s = OpenIn("data");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        (void)s->UpdateInstall("/g/AddOns", [&](InstallState& r) {
          // Thread 3 adds 300 to 309, so the ids are unique across threads.
          r.Packages.push_back({.Source = "wowi", .ID = std::to_string(i * 100 + k)});
        });
        (void)s->Update([&](Settings& st) { st.Disabled.push_back(std::to_string(i * 100 + k)); });
      }
    });
  }
  for (auto& t : threads) t.join();
  auto back = ReadBack("data");
  // 8 threads x 10 changes. Had two changes started from the same old state, one would overwrite
  // the other and the count would fall short. The numbers read from disk also show that unknown
  // names stay in Disabled, unlike in Sources.
  EXPECT_EQ(back->Install("/g/addons").Packages.size(), 80u);
  EXPECT_EQ(back->Settings().Disabled.size(), 80u);
}

// A change that cannot be written changes nothing: the file stays, and so does what the program
// works with (memory never claims what the disk does not hold).
TEST_F(StoreTest, AFailedWriteChangesNeitherTheFileNorMemory) {
  auto s = OpenIn("data");
  ASSERT_FALSE(s->Update([](Settings& st) { st.WoWRoot = "/old"; }));
  ASSERT_FALSE(s->UpdateInstall("/g", [](InstallState& r) { r.Ignored = {"kept"}; }));
  const std::string old_text = Read("data/settings.json");
  // An immutable file can be neither rewritten nor replaced by a rename. Setting the flag takes
  // rights and a file system that supports it, so the test is skipped where that fails.
  if (!testkit::SetImmutable(Path("data/settings.json"), true)) GTEST_SKIP() << "no immutable files here";
  core::Error err = s->Update([](Settings& st) { st.WoWRoot = "/new"; });
  core::Error state_err = s->UpdateInstall("/g", [](InstallState& r) { r.Ignored = {"x"}; });
  // Cleared before anything is checked, so that a failing check cannot leave behind a file the
  // sandbox is unable to delete.
  testkit::SetImmutable(Path("data/settings.json"), false);
  EXPECT_TRUE(err);
  EXPECT_FALSE(state_err);  // the other file is not affected
  EXPECT_EQ(Read("data/settings.json"), old_text);
  // The callback did set "/new", so it must have worked on a copy that is adopted only after a
  // successful write.
  EXPECT_EQ(s->Settings().WoWRoot, "/old");
  EXPECT_EQ(s->Install("/g").Ignored, std::vector<std::string>{"x"});

  // The state file fails the same way.
  if (!testkit::SetImmutable(Path("data/state.json"), true)) GTEST_SKIP() << "no immutable files here";
  state_err = s->UpdateInstall("/g", [](InstallState& r) { r.Ignored = {"lost"}; });
  testkit::SetImmutable(Path("data/state.json"), false);
  EXPECT_TRUE(state_err);
  EXPECT_EQ(s->Install("/g").Ignored, std::vector<std::string>{"x"});
  // Read by another store, so it shows the disk and not the first store's memory.
  EXPECT_EQ(ReadBack("data")->Install("/g").Ignored, std::vector<std::string>{"x"});
}

// One process at a time writes a settings folder; a second store on it writes nothing.
TEST_F(StoreTest, OnlyTheStoreThatClaimedTheFolderWrites) {
  auto first = OpenIn("data");
  auto second = ReadBack("data");
  // The first store still holds the folder, so this claim fails with a message that names the
  // folder.
  core::Error claimed = second->Claim();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed.text(), "папку настроек " + Path("data").string() + " уже использует другая копия Quorvane");
  // The change is refused with an error, and no file appears, as the first store has written
  // nothing either.
  EXPECT_TRUE(second->Update([](Settings& st) { st.Channel = "beta"; }));
  EXPECT_FALSE(fs::exists(Path("data/settings.json")));
  // A damaged file is kept aside only by the store that claims the folder.
  first.reset();
  // The second store is still open here but never got the claim, so it does not stand in the way
  // of the third.
  Write("data/state.json", "{broken");
  auto third = ReadBack("data");
  EXPECT_FALSE(fs::exists(Path("data/state.json.broken")));
  // Only now is the damaged file set aside, with its content unchanged.
  ASSERT_FALSE(third->Claim());
  EXPECT_EQ(Read("data/state.json.broken"), "{broken");
}

}  // namespace
}  // namespace quorvane::config
