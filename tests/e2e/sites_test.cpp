// The five sites at once through the real program: a game whose addons come from every site is
// listed, updated and checked against fake sites that count every request, refuse wrong keys and
// answer garbage on demand.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "core/files.h"
#include "core/json.h"
#include "support/fake_curseforge.h"
#include "support/fake_game.h"
#include "support/fake_github.h"
#include "support/fake_scenario.h"
#include "support/fake_tukui.h"
#include "support/fake_wago.h"
#include "support/fake_wowi.h"
#include "support/fakesites.h"
#include "support/live_program.h"
#include "support/sandbox.h"
#include "support/zip_builder.h"

namespace quorvane::testkit {
namespace {

namespace fs = std::filesystem;
using core::Json;
using core::Value;

// The three values differ and none is contained in another, so a plain substring search through
// requests, logs and files tells which key turned up where.
const std::string kCFKey = "cf-key-3f9a0c";
const std::string kWagoKey = "wago-key-7c21d4";
const std::string kGitHubToken = "ghp-token-5e88b1";

// What the listing of the fake game says of each addon when every site answers.
struct Want {
  // An addon without a site has an empty source here, since the tests read the field with an empty
  // default when an item lacks it.
  std::string key, status, source;
  bool byFolder = false;  // found only by its folder name on the site
};
const std::vector<Want> kHealthy = {
    {"satchelsorter", "update", "curseforge"}, {"mappins", "ok", "curseforge"}, {"lootledger", "update", "curseforge"},
    {"hotkeyhalo", "update", "wago"},          {"elvui", "update", "tukui"},    {"tukz_bars", "ok", "tukui", true},
    {"questlogplus", "update", "wowi", true},  {"bagcounter", "ok", "wowi"},    {"raidmarks", "update", "github"},
    {"combatlens", "update", "github"},        {"mynotes", "unlinked", ""},     {"devaddon", "protected", ""},
};

// Holds a fake game on disk, the five fake sites and the real program run against them. SetUp
// prepares the sites and the game but leaves the program stopped, so that a test can first change
// what a site offers or make it fail, then call Start(), read a listing with List() and pick
// addons from it with item().
class FiveSitesTest : public Sandbox {
 protected:
  // The order matters: the scenario keeps working on *fake, publish() needs the scenario, and the
  // settings file needs the root of a game that makeGame() has built. Settings are written before
  // Start(), so the program finds its game folder when it opens the data directory.
  void SetUp() override {
    Sandbox::SetUp();
    fake = std::make_unique<FakeSites>();
    sites = std::make_unique<FakeScenario>(*fake);
    sites->CurseForge().SetKey(kCFKey);
    sites->Wago().SetKey(kWagoKey);
    sites->GitHub().SetToken(kGitHubToken);
    publish();
    makeGame();
    Write("data/settings.json", Json{{"wowRoot", game->Root().string()}}.dump());
  }
  // The program goes first because it may still be talking to the sites, and the scenario goes
  // before the FakeSites it was built on.
  void TearDown() override {
    prog.reset();
    sites.reset();
    fake.reset();
    Sandbox::TearDown();
  }

  // The versions here are the latest ones; makeGame() installs older or equal ones, and the gap
  // decides each status in kHealthy. Ids must match those in the TOC lines, or the addon loses its
  // link to the site.
  void publish() {
    auto& cf = sites->CurseForge();
    cf.Add({.id = 345678,
            .name = "Satchel Sorter",
            .slug = "satchel-sorter",
            .files = {{.id = 7301234, .displayName = "3.4.1", .fileName = "SatchelSorter-3.4.1.zip"}}});
    cf.Add({.id = 345679, .name = "Map Pins", .slug = "map-pins", .files = {{.id = 7301300, .displayName = "2.0"}}});
    // The installed Loot Ledger names just the slug in its website line, so the program has to
    // search for "loot-ledger" to arrive at 345680.
    cf.Add(
        {.id = 345680, .name = "Loot Ledger", .slug = "loot-ledger", .files = {{.id = 7301400, .displayName = "1.1"}}});
    sites->Wago().Add({.id = "rNkq7z6L",
                       .slug = "hotkey-halo",
                       .name = "Hotkey Halo",
                       .folders = {"HotkeyHalo"},
                       .files = {{"retail", {{"stable", {.label = "v2.8.3"}}}}}});
    // One package with two folders and a negative id, which must survive as "-2" in the TOC line
    // of both folders.
    sites->Tukui().Add({.id = -2,
                        .slug = "elvui",
                        .name = "ElvUI",
                        .version = "16.01",
                        .patch = {"12.1.5"},
                        .directories = {"ElvUI", "ElvUI_Options"}});
    sites->Tukui().Add({.id = 41,
                        .slug = "tukzbars",
                        .name = "Tukz Bars",
                        .version = "2.1",
                        .patch = {"12.1.5"},
                        .directories = {"Tukz_Bars"}});
    // Quest Log Plus is installed without any site id, so the folder name given here is its one
    // link to the site.
    sites->WoWInterface().Add(
        {.id = "24871", .name = "Quest Log Plus", .version = "r112", .folders = {"QuestLogPlus"}});
    sites->WoWInterface().Add({.id = "5086", .name = "Bag Counter", .version = "1.5", .folders = {"BagCounter"}});
    // Builds a release whose archive and release JSON agree on one file name: "RaidMarks" and
    // "v1.2" give the asset RaidMarks-v1.2.zip holding RaidMarks/RaidMarks.toc. The tag is also
    // written as the TOC version, which is what the update test looks for on disk afterwards.
    auto release = [](const std::string& name, const std::string& tag) {
      std::vector<ZipEntry> entries = {
          {.name = name + "/" + name + ".toc",
           .data = "## Interface: 120105\n## Title: " + name + "\n## Version: " + tag + "\n\n" + name + ".lua\n",
           .mtime = kArchiveTime},
          {.name = name + "/" + name + ".lua", .data = "-- " + tag + "\n", .mtime = kArchiveTime}};
      const std::string file = name + "-" + tag + ".zip";
      return GitHubRelease{
          .tag = tag,
          .assets = {{.name = file, .body = BuildZip(entries)}, FakeGitHub::ReleaseJSON({{file, {"mainline"}}})}};
    };
    sites->GitHub().Add({.fullName = "brindle/RaidMarks", .releases = {release("RaidMarks", "v1.2")}});
    sites->GitHub().Add({.fullName = "lensmaker/CombatLens", .releases = {release("CombatLens", "v1.0")}});
    // The installed CombatLens carries only the WoWInterface id 9999, under which publish() adds
    // nothing to WoWInterface. This catalogue row connects that id to the repository, so the addon
    // is listed with GitHub as its source.
    sites->GitHub().SetCatalogue({{.fullName = "lensmaker/CombatLens", .flavors = "mainline", .wowiID = "9999"}});
  }

  // Installs a folder with a TOC and a Core.lua. The GitHub archives built in publish() have no
  // Core.lua, and the update test uses the file as a trace of the old folder. Extra lines go into
  // the TOC and are how an addon gets its site ids.
  void addon(const std::string& folder, const std::string& version, std::vector<std::string> extra = {}) {
    game->Addon(
        "_retail_", folder,
        {{folder + ".toc", TOCText({.title = folder, .interface = "120105", .version = version, .extra = extra})},
         {"Core.lua", "-- " + version}});
  }

  // Covers the different ways an addon can be tied to a site: a project id, a website address, a
  // repository address, an id that leads to another site, or nothing but the folder name. MyNotes
  // matches no site and stays "unlinked"; DevAddon is a git checkout and is "protected".
  void makeGame() {
    game = std::make_unique<FakeGame>(Path("World of Warcraft"));
    game->BuildInfo({{"wow", "12.1.5.61000"}});
    game->Client("_retail_");
    addon("SatchelSorter", "3.4.0", {"## X-Curse-Project-ID: 345678"});
    addon("MapPins", "2.0", {"## X-Curse-Project-ID: 345679"});
    addon("LootLedger", "1.0", {"## X-Website: https://www.curseforge.com/wow/addons/loot-ledger"});
    addon("HotkeyHalo", "v2.8.1", {"## X-Wago-ID: rNkq7z6L"});
    addon("ElvUI", "16.00", {"## X-Tukui-ProjectID: -2"});
    // The same project id as ElvUI, which makes the two folders one item with the key "elvui".
    addon("ElvUI_Options", "16.00", {"## X-Tukui-ProjectID: -2", "## Dependencies: ElvUI"});
    addon("Tukz_Bars", "2.1");
    addon("QuestLogPlus", "r111");
    addon("BagCounter", "1.5", {"## X-WoWI-ID: 5086"});
    addon("RaidMarks", "v1.1", {"## X-GitHub: https://github.com/brindle/RaidMarks"});
    addon("CombatLens", "v0.9", {"## X-WoWI-ID: 9999"});
    addon("MyNotes", "1.0");
    game->GitAddon("_retail_", "DevAddon");
  }

  fs::path AddOns() const { return game->Root() / "_retail_/Interface/AddOns"; }

  // Starts the program with the keys of every site saved through the settings.
  void Start(const std::string& cf_key = kCFKey) {
    // The environment from the fake sites is what points the program at them. Saving does not
    // depend on a key being right: the wrong-key test passes "not-the-key" through here and still
    // needs status 200.
    prog = std::make_unique<LiveProgram>(Path("data"), Path("home"), fake->Env());
    ASSERT_TRUE(prog->Started());
    auto [status, state] =
        prog->Call("POST", "/api/settings",
                   Json{{"keys", {{"curseforge", cf_key}, {"wago", kWagoKey}, {"github", kGitHubToken}}}});
    ASSERT_EQ(status, 200) << state.dump();
  }

  // Uses EXPECT because ASSERT can stand only in a function returning void. On a failed call the
  // answer is still returned, and the test's own checks then report it.
  Value List(bool fresh) {
    auto [status, list] = prog->Call("GET", fresh ? "/api/addons?fresh=1" : "/api/addons");
    EXPECT_EQ(status, 200) << list.dump();
    return list;
  }
  // The result points into the list passed in, so that list must outlive it; passing a temporary
  // would leave a dangling pointer. An absent key gives null.
  static const Value* item(const Value& list, const std::string& key) {
    for (const auto& i : list["items"]) {
      if (i["key"] == key) return &i;
    }
    return nullptr;
  }

  // Members are destroyed in reverse order, so even without TearDown the program would go before
  // the scenario, and the scenario before the sites it uses.
  std::unique_ptr<FakeSites> fake;
  std::unique_ptr<FakeScenario> sites;
  std::unique_ptr<FakeGame> game;
  std::unique_ptr<LiveProgram> prog;
};

TEST_F(FiveSitesTest, EverySiteListsItsAddonsAndUpdatesThem) {
  Start();
  Value list = List(false);
  EXPECT_EQ(list["problems"], Value::array()) << list["problems"].dump();
  ASSERT_EQ(list["items"].size(), kHealthy.size()) << list.dump(1);
  for (const Want& w : kHealthy) {
    const Value* i = item(list, w.key);
    ASSERT_NE(i, nullptr) << w.key;
    EXPECT_EQ((*i)["status"], w.status) << i->dump();
    EXPECT_EQ(i->value("source", ""), w.source) << i->dump();
  }
  EXPECT_EQ((*item(list, "elvui"))["folders"], Value::array({"ElvUI", "ElvUI_Options"}));
  EXPECT_EQ((*item(list, "lootledger"))["id"], "345680");  // the slug became the project
  // The id is in lower case although the repository was published as lensmaker/CombatLens.
  EXPECT_EQ((*item(list, "combatlens"))["id"], "lensmaker/combatlens");
  EXPECT_EQ((*item(list, "raidmarks"))["latest"]["version"], "v1.2");
  // CurseForge: the two batch requests of the warm-up and the slug's search, nothing per addon.
  EXPECT_EQ(fake->Count("api.curseforge.com", "/v1/mods"), 1);
  EXPECT_EQ(fake->Count("api.curseforge.com", "/v1/mods/345678"), 0);

  // One addon of each site: the new folders in place, the old ones in a backup.
  struct Update {
    std::string key, folder, version;
  };
  // For elvui the folder checked is ElvUI_Options, the second of the package, to show that an
  // update reaches more than the folder the item is named after.
  for (const Update& u : std::vector<Update>{{"satchelsorter", "SatchelSorter", "3.4.1"},
                                             {"hotkeyhalo", "HotkeyHalo", "v2.8.3"},
                                             {"elvui", "ElvUI_Options", "16.01"},
                                             {"questlogplus", "QuestLogPlus", "r112"},
                                             {"raidmarks", "RaidMarks", "v1.2"}}) {
    // Source and id come from the listing made before the first update, so the loop also shows
    // that earlier updates do not invalidate them.
    const Value& i = *item(list, u.key);
    auto [status, result] = prog->Call(
        "POST", "/api/update", Json{{"key", u.key}, {"source", i["source"]}, {"id", i["id"]}, {"op", "op-" + u.key}});
    ASSERT_EQ(status, 200) << u.key << ": " << result.dump();
    auto toc = core::ReadFile(AddOns() / u.folder / (u.folder + ".toc"));
    ASSERT_TRUE(toc) << u.key;
    EXPECT_NE(toc->find("## Version: " + u.version), std::string::npos) << u.key << ": " << *toc;
    ASSERT_TRUE(result.contains("backup")) << result.dump();
    EXPECT_TRUE(fs::exists(fs::path(result["backup"].get<std::string>()) / u.folder)) << u.key;
  }
  // addon() put this Core.lua there. Finding it would mean the new files were laid over the old
  // folder.
  EXPECT_FALSE(fs::exists(AddOns() / "ElvUI/Core.lua"));  // the whole package was replaced

  // Not a fresh listing: the updated addons must show as "ok" without the sites being asked for
  // again by the test.
  Value after = List(false);
  for (const std::string key : {"satchelsorter", "hotkeyhalo", "elvui", "questlogplus", "raidmarks"}) {
    const Value* i = item(after, key);
    ASSERT_NE(i, nullptr) << key << ": " << after.dump();
    EXPECT_EQ((*i)["status"], "ok") << i->dump();
    EXPECT_EQ((*i)["managed"], true) << i->dump();
  }
}

// The state names the five sites in their priority order with what each needs, and each key is checked by
// its own site through GET /api/keycheck.
TEST_F(FiveSitesTest, TheStateListsTheSitesAndTheirKeysAreChecked) {
  Start();
  // Changed after Start() has saved the old key, so the program now holds a Wago key the site
  // refuses. The state below must still report the site as ready with a key, because it tells
  // whether a key is present; the key check is what finds the 401.
  sites->Wago().SetKey("a-key-wago-dropped");
  auto [status, state] = prog->Call("GET", "/api/state");
  ASSERT_EQ(status, 200) << state.dump();
  std::vector<std::string> ids;
  for (const auto& s : state["sources"]) {
    ids.push_back(s["id"]);
    EXPECT_EQ(s["ready"], true) << s.dump();
    const bool keyed = s["id"] == "curseforge" || s["id"] == "wago";
    // GitHub is the case that separates the two fields: it has a token but does not need one, so
    // needsKey is false and hasKey true. Tukui and WoWInterface have false in both.
    EXPECT_EQ(s["needsKey"], keyed) << s.dump();
    EXPECT_EQ(s["hasKey"], keyed || s["id"] == "github") << s.dump();
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"curseforge", "wago", "tukui", "github", "wowi"}));  // the default priority

  struct Check {
    std::string site, level, message;
  };
  for (const Check& c : std::vector<Check>{
           {"curseforge", "ok", "Ключ принят, поиск и обновления работают."},
           {"wago", "bad", "Wago Addons не принимает этот ключ (401)"},
           {"github", "ok", "Токен принят, лимит 5000 запросов в час."},
       }) {
    auto [code, answer] = prog->Call("GET", "/api/keycheck?source=" + c.site);
    ASSERT_EQ(code, 200) << c.site << ": " << answer.dump();
    EXPECT_EQ(answer["level"], c.level) << c.site << ": " << answer.dump();
    // Compares the beginning of the message, so the answer may go on with more detail after the
    // expected text.
    EXPECT_EQ(answer["message"].get<std::string>().rfind(c.message, 0), 0u) << c.site << ": " << answer.dump();
  }
  EXPECT_EQ(fake->Count("api.github.com", "/rate_limit"), 1);
}

// Files a site holds back: a CurseForge author who forbids downloads by other programs, and new
// files the moderators of Wago and WoWInterface have not approved yet. The listing says so, an
// update never half-happens, and a held file is taken from another site that has it.
TEST_F(FiveSitesTest, HeldBackFilesAreShownAndTakenFromAnotherSite) {
  // Uses an id publish() has already used, now with version 2.1 that may not be downloaded. It is
  // done before Start(), so the program never sees the earlier offer.
  sites->CurseForge().Add({.id = 345679,
                           .name = "Map Pins",
                           .slug = "map-pins",
                           .allowModDistribution = false,
                           .files = {{.id = 7301301, .displayName = "2.1"}}});
  sites->Wago().Add({.id = "rNkq7z6L",
                     .slug = "hotkey-halo",
                     .name = "Hotkey Halo",
                     .folders = {"HotkeyHalo"},
                     .files = {{"retail", {{"stable", {.label = "v2.8.3", .pending = true}}}}}});
  sites->WoWInterface().Add({.id = "30001", .name = "Hotkey Halo", .version = "v2.8.3", .folders = {"HotkeyHalo"}});
  // The second id is what tells the program that the same addon is also on WoWInterface. Without
  // it there would be no other site to take v2.8.3 from.
  addon("HotkeyHalo", "v2.8.1", {"## X-Wago-ID: rNkq7z6L", "## X-WoWI-ID: 30001"});
  // Quest Log Plus gets no second site, so its update has to fail where Hotkey Halo's succeeds.
  sites->WoWInterface().Add(
      {.id = "24871", .name = "Quest Log Plus", .version = "r112", .folders = {"QuestLogPlus"}, .pending = true});
  Start();
  Value list = List(true);
  const Value& pins = *item(list, "mappins");
  EXPECT_EQ(pins["status"], "blocked") << pins.dump();
  EXPECT_EQ(pins["message"],
            "вышла версия 2.1, но автор запретил скачивание с CurseForge сторонними программами: обновите вручную со "
            "страницы аддона");
  EXPECT_EQ((*item(list, "hotkeyhalo"))["source"], "wago");

  // Asks for the source shown in the listing. For Hotkey Halo that is Wago, so the switch to
  // WoWInterface is made by the program and not by the request.
  auto update = [&](const std::string& key) {
    const Value& i = *item(list, key);
    return prog->Call("POST", "/api/update", Json{{"key", key}, {"source", i["source"]}, {"id", i["id"]}});
  };
  const fs::path before = AddOns() / "QuestLogPlus/QuestLogPlus.toc";
  // Taken before the failed updates, so that the whole TOC can be compared afterwards and not just
  // its version line.
  const std::string toc_before = core::ReadFile(before).value();
  for (const std::string key : {"mappins", "questlogplus"}) {
    auto [status, result] = update(key);
    EXPECT_NE(status, 200) << key << ": " << result.dump();
  }
  EXPECT_EQ(core::ReadFile(before).value(), toc_before);
  auto pins_toc = core::ReadFile(AddOns() / "MapPins/MapPins.toc");
  ASSERT_TRUE(pins_toc);
  EXPECT_NE(pins_toc->find("## Version: 2.0"), std::string::npos) << *pins_toc;
  // Map Pins must be refused before any download starts, so the CurseForge file host sees no
  // request at all.
  EXPECT_EQ(fake->Count("edge.forgecdn.net"), 0);

  // Wago holds v2.8.3 back; WoWInterface has it approved.
  auto [status, result] = update("hotkeyhalo");
  ASSERT_EQ(status, 200) << result.dump();
  EXPECT_EQ(result["note"],
            "файл версии v2.8.3 на Wago Addons ещё не одобрен модераторами сайта, поэтому эта версия взята с "
            "WoWInterface");
  auto halo = core::ReadFile(AddOns() / "HotkeyHalo/HotkeyHalo.toc");
  ASSERT_TRUE(halo);
  EXPECT_NE(halo->find("v2.8.3"), std::string::npos) << *halo;

  // The refused download is remembered: the next listing shows the file as waiting.
  Value after = List(false);
  const Value& quest = *item(after, "questlogplus");
  EXPECT_EQ(quest["status"], "waiting") << quest.dump();
  EXPECT_EQ((*item(after, "hotkeyhalo"))["status"], "ok") << item(after, "hotkeyhalo")->dump();
}

// Every key goes to its own site only: the API and the site's own file hosts, never a host that
// a redirect or an address in an answer names.
TEST_F(FiveSitesTest, KeysGoOnlyToTheirOwnSites) {
  // After five updates, one from each site, the fake sites have recorded both the API calls and
  // the downloads, and the loop over the requests below can judge them all.
  Start();
  Value list = List(true);
  for (const std::string key : {"satchelsorter", "hotkeyhalo", "elvui", "raidmarks", "questlogplus"}) {
    const Value& i = *item(list, key);
    auto [status, result] =
        prog->Call("POST", "/api/update", Json{{"key", key}, {"source", i["source"]}, {"id", i["id"]}});
    ASSERT_EQ(status, 200) << key << ": " << result.dump();
  }
  struct Secret {
    std::string value;
    std::vector<std::string> hosts;
  };
  const std::vector<Secret> secrets = {
      {kCFKey, {"api.curseforge.com", "edge.forgecdn.net", "mediafilez.forgecdn.net"}},
      {kWagoKey, {"addons.wago.io"}},
      {kGitHubToken, {"api.github.com"}},
  };
  // Counts the requests in which each key was found. Without it the test would also pass if the
  // program sent no keys at all.
  std::map<std::string, int> seen;
  for (const FakeRequest& r : fake->Requests()) {
    // Joins path, query, body and headers into one text, so a key is found wherever in the request
    // it was put.
    std::string all = r.Path + "?" + r.Query + "\n" + r.Body;
    for (const auto& [k, v] : r.Headers) all += "\n" + k + ": " + v;
    for (const Secret& s : secrets) {
      if (all.find(s.value) == std::string::npos) continue;
      ++seen[s.value];
      EXPECT_NE(std::find(s.hosts.begin(), s.hosts.end(), r.Host), s.hosts.end())
          << s.value << " went to " << r.Host << r.Path;
      // Even on its own host a key may travel in a header or the body but not in the address.
      EXPECT_EQ((r.Path + r.Query).find(s.value), std::string::npos) << "in the address: " << r.Host << r.Path;
    }
  }
  for (const Secret& s : secrets) EXPECT_GT(seen[s.value], 0) << s.value << " was never sent";
  // The downloads that leave GitHub's own site went there without the token.
  EXPECT_GT(fake->Count("objects.githubusercontent.com"), 0);

  // Nor are they anywhere in the clear: the program's output, its logs, settings and caches.
  prog->Process().Signal(SIGINT);
  // Waiting for a normal exit comes before reading the output and the files, so that what the
  // program writes while closing is searched too.
  ASSERT_EQ(prog->Process().Wait(), 0);
  const std::string printed = prog->Process().Stderr();
  prog.reset();
  for (const Secret& s : secrets) EXPECT_EQ(printed.find(s.value), std::string::npos) << s.value;
  // The keys were saved through the settings in Start(), so this also demands that the copy kept
  // on disk is not plain text.
  for (const fs::path& dir : {Path("data"), Path("home")}) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      auto text = core::ReadFile(e.path());
      ASSERT_TRUE(text) << e.path();
      for (const Secret& s : secrets)
        EXPECT_EQ(text->find(s.value), std::string::npos) << s.value << " in " << e.path();
    }
  }
}

TEST_F(FiveSitesTest, AWrongCurseForgeKeyIsOneProblemAndOneRequest) {
  Start("not-the-key");
  // Drops the requests made while the program started and saved the keys, so the counts at the end
  // belong to this one listing.
  fake->ResetCounts();
  Value list = List(true);
  ASSERT_EQ(list["problems"].size(), 1u) << list["problems"].dump();
  const Value& p = list["problems"][0];
  EXPECT_EQ(p["source"], "curseforge");
  EXPECT_EQ(p["key"], true);
  EXPECT_EQ(p["partial"], false);
  for (const Want& w : kHealthy) {
    const Value* i = item(list, w.key);
    ASSERT_NE(i, nullptr) << w.key;
    // All three CurseForge addons become "needkey", even Map Pins, which is otherwise "ok"; the
    // addons of other sites keep their usual status.
    EXPECT_EQ((*i)["status"], w.source == "curseforge" ? "needkey" : w.status) << i->dump();
  }
  EXPECT_EQ((*item(list, "satchelsorter"))["message"], "CurseForge: ключ не принят (403)");
  // The refused batch stopped every further request to the site during this listing.
  EXPECT_EQ(fake->Count("api.curseforge.com"), 1);
  EXPECT_EQ(fake->Count("edge.forgecdn.net"), 0);
}

// A site that answers with something other than its data: that site's addons fail with that
// site's one problem, every other site's addons are checked as usual.
TEST_F(FiveSitesTest, ASiteAnsweringGarbageFailsAloneWithOneProblem) {
  const std::vector<std::string> faults = {"garbage", "html", "empty", "truncated", "cut", "500"};
  for (const std::string site : {"curseforge", "wago", "wowi", "tukui", "github"}) {
    SCOPED_TRACE(site);
    // Removes what the previous site's round left on disk, where this site still answered
    // properly. The program is stopped at this point, so nothing writes the files back.
    fs::remove_all(Path("data/cache"));
    fs::remove_all(Path("data/state.json"));
    for (std::size_t n = 0; n < faults.size(); ++n) {
      SCOPED_TRACE(faults[n]);
      // The fake takes a number for an HTTP status and a string for a kind of broken answer, so
      // "500" has to be turned into 500.
      const Value fault = faults[n] == "500" ? Value(500) : Value(faults[n]);
      ASSERT_EQ(sites->Apply({{site, {{"fail", fault}}}}), "");
      // One program goes through all six faults of a site. It starts after the first fault is set,
      // so it has no good answer to fall back on in the later rounds either.
      if (n == 0) Start();  // failing from the start: no copy of an earlier answer anywhere
      Value list = List(true);
      ASSERT_EQ(list["problems"].size(), 1u) << list["problems"].dump();
      const Value& p = list["problems"][0];
      EXPECT_EQ(p["source"], site);
      EXPECT_EQ(p["key"], false);
      const std::string message = p["message"];
      EXPECT_FALSE(message.empty());
      // The JSON library's own error text must not reach the user.
      EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
      for (const Want& w : kHealthy) {
        const Value* i = item(list, w.key);
        ASSERT_NE(i, nullptr) << w.key;
        std::string want = w.status;
        // A failing site cannot recognise folder names, so such an addon looks unknown. With
        // "wowi" failing, questlogplus becomes "unlinked", while bagcounter, which carries its id
        // in the TOC, becomes "error".
        if (w.source == site) want = w.byFolder ? "unlinked" : "error";
        EXPECT_EQ((*i)["status"], want) << i->dump();
      }
    }
    // A null fault makes the site answer properly again before the next site takes its turn,
    // otherwise the next listing would have two problems.
    ASSERT_EQ(sites->Apply({{site, {{"fail", nullptr}}}}), "");
    prog.reset();
  }
}

// A list kept on disk is never replaced by an answer that is not a list: once the site answers
// properly again, its addons are checked at once.
TEST_F(FiveSitesTest, AGarbageAnswerIsNotKeptAsTheSitesList) {
  for (const std::string site : {"tukui", "wowi"}) {
    SCOPED_TRACE(site);
    // The fault is set before the start, so the first list the program receives from this site is
    // the HTML page.
    ASSERT_EQ(sites->Apply({{site, {{"fail", "html"}}}}), "");
    Start();
    Value bad = List(true);
    ASSERT_EQ(bad["problems"].size(), 1u) << bad["problems"].dump();
    ASSERT_EQ(sites->Apply({{site, {{"fail", nullptr}}}}), "");
    // The same program asks again. Had it stored the HTML page as the site's list, the problem or
    // the wrong statuses would remain here.
    Value good = List(true);
    EXPECT_EQ(good["problems"], Value::array()) << good["problems"].dump();
    for (const Want& w : kHealthy) EXPECT_EQ((*item(good, w.key))["status"], w.status) << w.key;
    prog.reset();
    // Leaves the next site without lists saved in this round, so its bad answer is met with no
    // good copy on disk.
    fs::remove_all(Path("data/cache"));
  }
}

}  // namespace
}  // namespace quorvane::testkit
