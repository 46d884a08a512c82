/*
 * Runs the manager against a fake game folder, fake sites and a clock moved by hand, and checks
 * how installed folders turn into a listing. Folders are grouped into addons by package records,
 * .toc ids and dependencies, and each group gets candidates on sites. The newest releases are then
 * looked up through a cache, and each addon ends with a status and a message. Settings, the cache
 * and the remembered client are shared by all of these steps, so many tests change one of them and
 * list again to see what follows.
 */
#include "manager/fixture.h"

namespace quorvane::manager {
namespace {

using Names = std::vector<std::vector<std::string>>;

TEST_F(ManagerTest, SitesFollowSettingsOrderAndSwitches) {
  // The site is made unready here, and storing a key below does not change that: hasKey turns true
  // while ready stays false.
  wago->ready = false;
  wago->reason = "нужен API-ключ";
  // Update returns an error that tests true on failure, hence ASSERT_FALSE for a call that must
  // succeed.
  ASSERT_FALSE(store->Update([](config::Settings& s) {
    s.Sources = {"wowi", "curseforge", "wago", "tukui", "github"};
    s.Disabled = {"curseforge"};
  }));
  ASSERT_FALSE(store->SetKey("wago", "k"));
  auto infos = M().Sources();
  ASSERT_EQ(infos.size(), 3u);  // sites without an adapter are left out
  EXPECT_EQ(core::DumpJSON(core::Json(infos[0])),
            R"({"id":"wowi","name":"WoWInterface","ready":true,"enabled":true,"needsKey":false,"hasKey":false})");
  EXPECT_EQ(
      core::DumpJSON(core::Json(infos[2])),
      R"({"id":"wago","name":"Wago Addons","ready":false,"reason":"нужен API-ключ","enabled":true,"needsKey":true,"hasKey":true})");
  EXPECT_TRUE(M().sites().view().usable("wowi"));
  EXPECT_FALSE(M().sites().view().usable("curseforge"));
  // For a site the user switched off, the reason names the setting.
  EXPECT_EQ(M().sites().view().why("curseforge"), "отключён в настройках");
  EXPECT_EQ(M().sites().view().why("wago"), "нужен API-ключ");
  EXPECT_EQ(M().sites().view().why("tukui"), "недоступен");
  EXPECT_EQ(M().sites().name("tukui"), "tukui");
  // A priority is the position in Sources counted from zero, so curseforge in second place has 1,
  // and switching it off does not move it.
  EXPECT_EQ(M().sites().view().priorities().at("curseforge"), 1);
}

TEST_F(ManagerTest, ChoosingAndRememberingTheClient) {
  // Builds just the two fields that the choice is made by here.
  auto inst = [](std::string client, std::string flavor) {
    wow::Install i;
    i.Client = client;
    i.Flavor.ID = flavor;
    return i;
  };
  std::vector<wow::Install> list = {inst("_retail_", "retail"), inst("_classic_beta_", "forever"),
                                    inst("_classic_era_", "classic_era")};
  EXPECT_EQ(Clients::choose(list, "_CLASSIC_ERA_")->Client, "_classic_era_");
  // An unknown name falls back to the preferred flavor, not to the first entry: "forever" wins
  // over the retail client that stands before it.
  EXPECT_EQ(Clients::choose(list, "_nope_")->Client, "_classic_beta_");
  // Without a "forever" client in the list, retail is taken.
  EXPECT_EQ(Clients::choose({list[0], list[2]}, "")->Client, "_retail_");
  EXPECT_FALSE(Clients::choose({}, "x"));

  // This first call also remembers the client, which the next steps rely on.
  auto first = M().Current();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->Client, "_retail_");
  // The game folder setting now points elsewhere, but the remembered client is still on disk.
  testkit::FakeGame other(Path("other"));
  other.BuildInfo({{"wow_classic_era", "1.15.4.1"}});
  other.Client("_classic_era_");
  ASSERT_FALSE(store->Update([&](config::Settings& s) { s.WoWRoot = Path("other").string(); }));
  // A changed setting alone does not move the choice while the remembered client still exists;
  // ForgetCache makes the next call search again.
  EXPECT_EQ(M().Current()->Client, "_retail_");
  M().ForgetCache();
  EXPECT_EQ(M().Current()->Client, "_classic_era_");

  // Both ways to a client are cut: the setting points at a missing folder, and the game found last
  // is deleted.
  ASSERT_FALSE(store->Update([&](config::Settings& s) { s.WoWRoot = Path("nothing").string(); }));
  fs::remove_all(Path("other"));
  M().ForgetCache();
  // No client anywhere (the home folder of the sandbox holds no game either).
  auto none = M().Current();
  ASSERT_FALSE(none.ok());
  // The error keeps its identity for callers that test for it, while its text tells the user what
  // to do.
  EXPECT_TRUE(none.error().Is(ErrNoClient));
  EXPECT_EQ(none.error().text(), "клиент игры не найден: укажите папку World of Warcraft в настройках");
}

TEST_F(ManagerTest, LookUpsCacheSuccessesAndVerdictsOnly) {
  auto install = *M().Current();
  auto ctx = core::Context::Background();
  // Flavor, site, id and channel make up the key, so changing any of them asks the site afresh.
  EXPECT_EQ(Releases::cacheKey("wowi", "12345", source::Channel::Stable, "retail"), "retail|wowi|12345|stable");
  // A plain error without a known kind stands for a passing failure. "Not found", in contrast, is
  // a verdict and is kept like a success.
  wowi->latest["1"] = {{}, core::Error::New("нет связи с api.mmoui.com: timeout")};
  // "2" is unknown to the site: ErrNotFound.
  wowi->latest["3"] = {wowi->Rel("3", "1.0"), {}};
  // Two rounds are needed: the first fills the cache, the second shows what was kept.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(M().releases().latest(ctx, "wowi", "1", false, install).err.text(), "нет связи с api.mmoui.com: timeout");
    EXPECT_TRUE(M().releases().latest(ctx, "wowi", "2", false, install).err.Is(source::ErrNotFound));
    EXPECT_EQ(M().releases().latest(ctx, "wowi", "3", false, install).release.Version, "1.0");
  }
  EXPECT_EQ(wowi->Calls("1"), 2);  // a passing failure is asked again
  EXPECT_EQ(wowi->Calls("2"), 1);
  EXPECT_EQ(wowi->Calls("3"), 1);
  M().releases().latest(ctx, "wowi", "2", true, install);  // fresh skips the cache
  EXPECT_EQ(wowi->Calls("2"), 2);
  // Entries live for about ten minutes: at 599 seconds "3" still comes from the cache, at 601 the
  // site is asked again.
  clock.Advance(std::chrono::seconds(599));
  M().releases().latest(ctx, "wowi", "3", false, install);
  EXPECT_EQ(wowi->Calls("3"), 1);
  clock.Advance(std::chrono::seconds(2));
  M().releases().latest(ctx, "wowi", "3", false, install);
  EXPECT_EQ(wowi->Calls("3"), 2);
  // The channel is part of the key.
  ASSERT_FALSE(store->Update([](config::Settings& s) { s.Channel = "BETA"; }));
  // The setting is read without regard to case.
  EXPECT_EQ(M().releases().channel(), source::Channel::Beta);
  M().releases().latest(ctx, "wowi", "3", false, install);
  EXPECT_EQ(wowi->Calls("3"), 3);
  EXPECT_EQ(M().releases().latest(ctx, "nope", "1", false, install).err.text(), "неизвестный источник \"nope\"");
  // A site that needs no key gives a successful answer with level "none"; only an unknown site is
  // an error.
  auto key = M().CheckKey(ctx, "wowi");
  EXPECT_EQ(key->Level, "none");
  EXPECT_EQ(key->Message, "этому источнику ключ не нужен");
  EXPECT_EQ(M().CheckKey(ctx, "x").error().text(), "неизвестный источник \"x\"");
}

// The game compares folder names without regard to case in every alphabet: keys, .toc files and
// dependencies follow it.
TEST_F(ManagerTest, FolderNamesInAnyAlphabetCompareWithoutCase) {
  game->Addon("_retail_", "Ёлка", {{"ёлка.toc", "## Interface: 110005\n## Title: Праздник\n## Version: 2\n"}});
  Addon("ЛутБокс", {"## X-WoWI-ID: 5"});
  Addon("ЛутБокс_Опции", {"## Dependencies: лутбокс"});
  Package({.Source = "wowi", .ID = "5", .Name = "Лут", .Folders = {"лутбокс"}});
  // Stops the fake site from matching folders itself, so the groups come from the .toc files and
  // the records alone.
  wowi->matches_folders = false;
  auto r = List();
  const Item& tree = Find(r, "ёлка");
  EXPECT_EQ(tree.Name, "Праздник");
  EXPECT_EQ(tree.Version, "2");
  const Item& loot = Find(r, "лутбокс");
  EXPECT_EQ(loot.Folders, std::vector<std::string>{"ЛутБокс"});  // the record's name in other case claims it
  // The options folder depends on лутбокс, yet it stays a group of its own here, where the base
  // folder is claimed by a record that does not list it.
  EXPECT_EQ(Find(r, "лутбокс_опции").Folders, std::vector<std::string>{"ЛутБокс_Опции"});
}

TEST_F(ManagerTest, GroupingByIdentifiersDependenciesAndPackages) {
  Addon("Alpha", {"## X-Curse-Project-ID: 100"});
  Addon("Alpha_Options", {"## X-Curse-Project-ID: 100", "## Dependencies: Alpha"});
  Addon("Beta", {"## X-Curse-Project-ID: ABC"});
  Addon("BetaExtra", {"## X-Curse-Project-ID: abc"});              // same id in another case joins
  Addon("Zero", {"## X-WoWI-ID: 0", "## X-Curse-Project-ID: 0"});  // no candidates at all
  Addon("BossTimers", {"## X-WoWI-ID: 55"});
  Addon("BossTimers_Plugins", {"## Dependencies: BossTimers"});
  Addon("RaidAlerts-Core", {"## X-WoWI-ID: 77"});
  // Depends on RaidAlerts-Core but is not named after it, and stays apart. BossTimers_Plugins
  // carries the full name of the folder it depends on and joins it.
  Addon("RaidAlerts-Raids", {"## Dependencies: RaidAlerts-Core"});
  Addon("Foo", {});
  Addon("Foo_Config", {"## Dependencies: Foo"});
  Addon("Packaged", {"## X-Curse-Project-ID: 100"});  // claimed by a package: never joins Alpha
  game->GitAddon("_retail_", "DevCopy");
  // One of the two folders is missing, but the other is enough to keep the record.
  Package({.Source = "wowi", .ID = "900", .Name = "Packaged", .Folders = {"Packaged", "Gone"}});
  Package({.Source = "wowi", .ID = "901", .Name = "Vanished", .Folders = {"Vanished"}});
  wowi->matches_folders = false;

  // The group from a package record comes first; the others follow by name without regard to case.
  EXPECT_EQ(GroupNames(), (Names{{"Packaged"},
                                 {"Alpha", "Alpha_Options"},
                                 {"Beta", "BetaExtra"},
                                 {"BossTimers", "BossTimers_Plugins"},
                                 {"DevCopy"},
                                 {"Foo", "Foo_Config"},
                                 {"RaidAlerts-Core"},
                                 {"RaidAlerts-Raids"},
                                 {"Zero"}}));
  // The package whose folders are all gone was forgotten, the other one kept.
  auto state = store->Install(AddOnsDir());
  // Building the groups has changed the store, so reading a listing is not free of side effects on
  // the records.
  ASSERT_EQ(state.Packages.size(), 1u);
  EXPECT_EQ(state.Packages[0].ID, "900");

  auto g = M().grouping().groups(core::Context::Background(), *M().Current(), M().sites().view());
  for (const auto& grp : g->groups) {
    if (grp.key() == "zero" || grp.key() == "devcopy") {
      EXPECT_TRUE(grp.cands.empty()) << grp.key();
    }
    if (grp.key() == "packaged") {
      ASSERT_EQ(grp.cands.size(), 1u);  // from its .toc, not from the sites
      EXPECT_EQ(grp.cands[0].Source, "curseforge");
    }
    if (grp.key() == "devcopy") {
      // A git working copy is protected and also has no candidates, so nothing is offered for it.
      EXPECT_EQ(grp.protectedReason(), "git");
    }
  }
}

TEST_F(ManagerTest, MainFolderAndNameKey) {
  auto folder = [](std::string name, std::vector<std::string> deps) {
    wow::Folder f;
    f.Name = name;
    f.TOC.Deps = deps;
    return f;
  };
  // Foo is given last, and one folder spells the dependency FOO, so neither the input order nor
  // exact case can bring it to the front.
  std::vector<wow::Folder> fs = {folder("Foo_Options", {"Foo"}), folder("Foo_Config", {"FOO"}), folder("Foo", {})};
  // The pointers refer into the vector, which must not grow while they are used. Inside this test
  // fs is this vector and hides the filesystem name.
  std::vector<const wow::Folder*> ptrs = {&fs[0], &fs[1], &fs[2]};
  sortMainFirst(ptrs);
  EXPECT_EQ(ptrs[0]->Name, "Foo");
  // Without dependencies the shorter name goes first, so Cc leads. The rest sort without regard to
  // case, and aaa and Aaa, which tie, keep their input order.
  std::vector<wow::Folder> plain = {folder("Bbb", {}), folder("aaa", {}), folder("Cc", {}), folder("Aaa", {})};
  std::vector<const wow::Folder*> p2 = {&plain[0], &plain[1], &plain[2], &plain[3]};
  sortMainFirst(p2);
  EXPECT_EQ(p2[0]->Name, "Cc");
  EXPECT_EQ(p2[1]->Name, "aaa");
  EXPECT_EQ(p2[2]->Name, "Aaa");
  EXPECT_EQ(p2[3]->Name, "Bbb");

  // Only letters and digits are kept, in lower case, whatever the alphabet.
  EXPECT_EQ(nameKey("Raid Alert Tools (RAT)"), "raidalerttoolsrat");
  EXPECT_EQ(nameKey("Loot List! Tracker"), "lootlisttracker");
  EXPECT_EQ(nameKey("Помощник Рейда 2"), "помощникрейда2");
}

TEST_F(ManagerTest, CandidatesFromWebsitesSitesAndTheIndex) {
  // A website gives only a slug, which is marked by the prefix "slug:" so that it is not taken for
  // a project number.
  Addon("SlugOnly", {"## X-Website: https://www.curseforge.com/wow/addons/slug-only/files"});
  // The id in the .toc wins, and the website's slug "other" adds no second candidate.
  Addon("HasId", {"## X-Curse-Project-ID: 5", "## X-Website: https://www.curseforge.com/wow/addons/other"});
  Addon("WagoPage", {"## X-Website: https://addons.wago.io/addons/wago-slug"});
  // An address with port 8443 is not accepted as a CurseForge page and gives no candidate.
  Addon("PortHost", {"## X-Website: https://www.curseforge.com:8443/wow/addons/x"});
  Addon("Unknown", {});
  source::Addon matched;
  matched.Source = "wowi";
  matched.ID = "4242";
  wowi->folder_matches["Unknown"] = matched;
  wowi->folder_matches["HasId"] = matched;  // only unmatched folders take site matches

  auto g = M().grouping().groups(core::Context::Background(), *M().Current(), M().sites().view());
  std::map<std::string, std::vector<std::string>> cands;
  for (const auto& grp : g->groups) {
    // An exclamation mark is added for a site that cannot be used now; the expected lists have
    // none, so each candidate must also be usable.
    for (const auto& c : grp.cands) cands[grp.key()].push_back(c.Source + ":" + c.ID + (c.Usable ? "" : "!"));
  }
  EXPECT_EQ(cands["slugonly"], std::vector<std::string>{"curseforge:slug:slug-only"});
  EXPECT_EQ(cands["hasid"], std::vector<std::string>{"curseforge:5"});
  EXPECT_EQ(cands["wagopage"], std::vector<std::string>{"wago:wago-slug"});
  EXPECT_TRUE(cands["porthost"].empty());
  EXPECT_EQ(cands["unknown"], std::vector<std::string>{"wowi:4242"});
  // The site is asked once for the listing and not once per folder.
  EXPECT_EQ(wowi->match_calls, 1);

  auto idx = M().grouping().index(core::Context::Background(), *M().Current());
  source::Addon other;
  other.Source = "tukui";
  other.ID = "x";
  // The addon is listed on a site the folder does not mention, and is found through the CurseForge
  // id it shares with it.
  other.SameAs = {{"curseforge", "5"}};
  EXPECT_EQ(idx.match(other), "hasid");
  source::Addon by_folders;
  by_folders.Source = "github";
  by_folders.ID = "a/b";
  // The folders belong to two groups, and the group of the first one listed is the answer. Names
  // match in any case.
  by_folders.Folders = {"wagopage", "SLUGONLY"};
  EXPECT_EQ(idx.match(by_folders), "wagopage");
  // One folder that is not installed is enough to refuse a match by folders.
  by_folders.Folders.push_back("Missing");
  EXPECT_EQ(idx.match(by_folders), "");
}

TEST_F(ManagerTest, FullyIdentifiedFoldersNeedNoFolderMatching) {
  Addon("A", {"## X-WoWI-ID: 1"});
  (void)M().grouping().groups(core::Context::Background(), *M().Current(), M().sites().view());
  // The id in the .toc already decides, so the request for folder matches is spared.
  EXPECT_EQ(wowi->match_calls, 0);
}

TEST_F(ManagerTest, ListGivesEachAddonItsVerdict) {
  ASSERT_FALSE(store->Update([](config::Settings& s) { s.Disabled = {"wago"}; }));
  // Compared with 1.2.0 below: a trailing zero makes no newer version.
  Addon("UpToDate", {"## X-WoWI-ID: 1"}, "1.2");
  Addon("Outdated", {"## X-WoWI-ID: 2"}, "1.0");
  Addon("NoVersion", {"## X-WoWI-ID: 3"}, "");
  Addon("NotThere", {"## X-WoWI-ID: 4"});
  Addon("NoFile", {"## X-WoWI-ID: 5"});
  Addon("Blocked", {"## X-WoWI-ID: 6"}, "1.0");
  Addon("BlockedCurrent", {"## X-WoWI-ID: 7"}, "2.0");
  Addon("Broken", {"## X-WoWI-ID: 8"});
  Addon("Lonely", {});
  Addon("WagoOnly", {"## X-Wago-ID: w1"});
  Addon("Ignored", {"## X-WoWI-ID: 11"});
  Addon("Pinned", {}, "0.1");
  game->GitAddon("_retail_", "Dev");
  wowi->matches_folders = false;
  wowi->latest["1"] = {wowi->Rel("1", "1.2.0"), {}};
  wowi->latest["2"] = {wowi->Rel("2", "1.1"), {}};
  wowi->latest["3"] = {wowi->Rel("3", "1.1"), {}};
  wowi->latest["5"] = {{}, core::Error::Of(source::ErrNoFile)};
  // A forbidden download still comes with its release, so versions can be compared. Blocked has
  // 1.0 against 2.0 and needs a manual update, while BlockedCurrent already has 2.0 and is simply
  // "ok".
  wowi->latest["6"] = {wowi->Rel("6", "2.0"), core::Error::Of(source::ErrNoDownload)};
  wowi->latest["7"] = {wowi->Rel("7", "2.0"), core::Error::Of(source::ErrNoDownload)};
  wowi->latest["8"] = {{}, core::Error::New("WoWInterface ответил 503")};
  // The release has the file id that is also in the package record, so 0.1 against 9.9 does not
  // count as an update.
  wowi->latest["10"] = {wowi->Rel("10", "9.9", "file-10"), {}};
  Package(
      {.Source = "wowi", .ID = "10", .Name = "Pinned", .Folders = {"Pinned"}, .Version = "0.1", .FileID = "file-10"});
  // Ignored addons are stored by their key, which is the lower-case folder name.
  ASSERT_FALSE(store->UpdateInstall(AddOnsDir(), [](config::InstallState& s) { s.Ignored = {"ignored"}; }));

  auto r = List();
  struct Want {
    const char* key;
    const char* status;
    const char* message;
  } want[] = {
      {"uptodate", "ok", ""},
      {"outdated", "update", ""},
      {"noversion", "unknown", "версия установленного аддона неизвестна"},
      {"notthere", "error", "аддон не найден на WoWInterface"},
      {"nofile", "nofile", "на WoWInterface нет файла для Retail"},
      {"blocked", "blocked",
       "вышла версия 2.0, но автор запретил скачивание с WoWInterface сторонними программами: обновите вручную со "
       "страницы аддона"},
      {"blockedcurrent", "ok", ""},
      {"broken", "error", "WoWInterface ответил 503"},
      {"lonely", "unlinked", "источник не определён: найдите аддон через поиск и привяжите"},
      {"wagoonly", "unlinked",
       "есть только на Wago Addons, а он отдаёт файлы лишь подписчикам: найдите аддон на другом сайте и привяжите"},
      {"ignored", "ignored", ""},
      {"pinned", "ok", ""},  // the file id decides, whatever the version texts say
      {"dev", "protected", ""},
  };
  for (const auto& w : want) {
    const Item& i = Find(r, w.key);
    EXPECT_EQ(Text(i.Status), w.status) << w.key;
    EXPECT_EQ(i.Message, w.message) << w.key;
  }
  EXPECT_EQ(wowi->Calls("1"), 1);
  EXPECT_EQ(wowi->Calls("11"), 0);  // an ignored addon is never looked up
  // Only the 503 is a trouble of the site. A missing addon, a missing file or a forbidden download
  // concerns one addon and is not listed as a problem.
  ASSERT_EQ(r.Problems.size(), 1u);
  EXPECT_EQ(
      core::DumpJSON(core::Json(r.Problems[0])),
      R"({"source":"wowi","name":"WoWInterface","message":"WoWInterface ответил 503","key":false,"partial":false})");
  // Sorted by status rank, then by name without regard to case.
  std::vector<std::string> order;
  for (const auto& i : r.Items) order.push_back(i.Key);
  EXPECT_EQ(order.front(), "outdated");
  EXPECT_EQ(order.back(), "dev");
  const Item& pinned = Find(r, "pinned");
  EXPECT_TRUE(pinned.Managed);
  EXPECT_TRUE(pinned.Pinned);
  auto j = core::Json(Find(r, "outdated"));
  EXPECT_EQ(j["latest"]["version"], "1.1");
  EXPECT_EQ(j["candidates"][0]["name"], "WoWInterface");
  EXPECT_FALSE(j.contains("protected"));
  // An empty candidate list is written as [] and not left out, unlike "protected" above.
  EXPECT_EQ(core::Json(Find(r, "lonely"))["candidates"], core::Json::array());

  // With a Wago key stored but the site switched off, the Wago-only addon needs the key.
  ASSERT_FALSE(store->SetKey("wago", "secret"));
  EXPECT_EQ(Find(List(), "wagoonly").Message, "есть на Wago Addons, но нужен API-ключ (см. настройки)");
}

TEST_F(ManagerTest, PinnedAddonOfASwitchedOffSite) {
  Addon("Pinned", {});
  Package({.Source = "curseforge", .ID = "7", .Name = "Pinned", .Folders = {"Pinned"}, .FileID = "1"});
  ASSERT_FALSE(store->Update([](config::Settings& s) { s.Disabled = {"curseforge"}; }));
  // Copied by value, because the listing is a temporary that ends with this statement and a
  // reference into it would not last.
  Item i = Find(List(), "pinned");
  // The status "needkey" also covers a site that is switched off; the message gives the actual
  // reason.
  EXPECT_EQ(Text(i.Status), "needkey");
  EXPECT_EQ(i.Message, "источник CurseForge сейчас недоступен: отключён в настройках");
}

TEST_F(ManagerTest, RefusedKeyStopsTheSiteForTheRestOfTheListing) {
  Addon("One", {"## X-WoWI-ID: 1"});
  Addon("Two", {"## X-WoWI-ID: 2"});
  Addon("Three", {"## X-WoWI-ID: 3"});
  // Holds a long and a short text. The addon messages below use the short one after the site's
  // name.
  source::KeyError ke{"ключ отклонён сайтом", "ключ отклонён", false};
  // All three ids are refused alike, so the result does not depend on which check runs first.
  wowi->latest["1"] = {{}, source::KeyErr(ke)};
  wowi->latest["2"] = {{}, source::KeyErr(ke)};
  wowi->latest["3"] = {{}, source::KeyErr(ke)};
  auto r = List();
  for (const char* key : {"one", "two", "three"}) {
    EXPECT_EQ(Text(Find(r, key).Status), "needkey") << key;
    EXPECT_EQ(Find(r, key).Message, "WoWInterface: ключ отклонён") << key;
  }
  // Three refusals from one site are folded into one problem.
  ASSERT_EQ(r.Problems.size(), 1u);
  EXPECT_TRUE(r.Problems[0].Key);
  EXPECT_FALSE(r.Problems[0].Partial);
}

TEST_F(ManagerTest, WaitingForModerationHoldsAnUpdateForAnHour) {
  Addon("Held", {"## X-WoWI-ID: 1"}, "1.0");
  auto rel = wowi->Rel("1", "2.0");
  wowi->latest["1"] = {rel, {}};
  // The mark has to be set before the listing; without it 1.0 against 2.0 would read as a plain
  // update.
  M().releases().markWaiting(rel);
  Item i = Find(List(), "held");
  EXPECT_EQ(Text(i.Status), "waiting");
  EXPECT_EQ(
      i.Message,
      "файл версии 2.0 на WoWInterface ещё не одобрен модераторами сайта, скачать его можно будет после проверки");
  clock.Advance(std::chrono::seconds(3601));
  // After 3601 seconds the mark has lapsed, and the listing is asked for afresh, so the same
  // release is offered again.
  EXPECT_EQ(Text(Find(List(true), "held").Status), "update");
}

TEST_F(ManagerTest, WaitingFileIsTakenFromAnotherSite) {
  Addon("Multi", {"## X-WoWI-ID: 1", "## X-Curse-Project-ID: 9"}, "1.0");
  Package({.Source = "wowi", .ID = "1", .Name = "Multi", .Folders = {"Multi"}, .Version = "1.0", .FileID = "old"});
  auto waiting = wowi->Rel("1", "2.0");
  wowi->latest["1"] = {waiting, {}};
  cf->latest["9"] = {cf->Rel("9", "2.0"), {}};
  M().releases().markWaiting(waiting);
  Item i = Find(List(), "multi");
  EXPECT_EQ(Text(i.Status), "update");
  // The record names wowi, but the item points at the site the file can really be had from, so
  // source and id change together.
  EXPECT_EQ(i.Source, "curseforge");
  EXPECT_EQ(i.ID, "9");
  EXPECT_EQ(i.Message,
            "файл версии 2.0 на WoWInterface ещё не одобрен модераторами сайта, обновление берётся с CurseForge");
}

TEST_F(ManagerTest, BatchWarmUpAsksOnceAndTheGapIsNotFound) {
  Addon("A", {"## X-Curse-Project-ID: 11"}, "1.0");
  Addon("B", {"## X-Curse-Project-ID: 12"}, "1.0");
  Addon("C", {"## X-Curse-Project-ID: 13"}, "1.0");
  cf->latest["11"] = {cf->Rel("11", "1.0"), {}};
  cf->latest["12"] = {cf->Rel("12", "2.0"), {}};
  cf->latest["13"] = {cf->Rel("13", "2.0"), {}};
  // Although a release for 13 exists in the fake, the batch leaves it out.
  cf->gaps = {"13"};  // the batch answers neither a release nor an error
  auto r = List();
  EXPECT_EQ(cf->batch_calls, 1);
  EXPECT_EQ(Text(Find(r, "a").Status), "ok");
  EXPECT_EQ(Text(Find(r, "b").Status), "update");
  EXPECT_EQ(Text(Find(r, "c").Status), "error");
  EXPECT_EQ(Find(r, "c").Message, "аддон не найден на CurseForge");
  // The gap is not filled by a separate request either: it is taken as "not found" straight away.
  EXPECT_EQ(cf->Calls("11") + cf->Calls("12") + cf->Calls("13"), 0);  // all from the warm cache
  EXPECT_TRUE(r.Problems.empty());
  // A second listing finds everything cached: no batch at all.
  List();
  EXPECT_EQ(cf->batch_calls, 1);
  List(true);
  // A forced listing passes over the cache and sends the batch again.
  EXPECT_EQ(cf->batch_calls, 2);
}

TEST_F(ManagerTest, AtMostSixChecksRunAtOnce) {
  for (int i = 0; i < 20; ++i) {
    Addon("Addon" + std::to_string(i), {"## X-WoWI-ID: " + std::to_string(100 + i)});
    wowi->latest[std::to_string(100 + i)] = {wowi->Rel(std::to_string(100 + i), "1.0.0"), {}};
  }
  // The delay keeps the calls overlapping; answers that came at once could finish before the next
  // began, and the peak would show nothing.
  wowi->delay = std::chrono::milliseconds(20);
  auto r = List();
  EXPECT_EQ(r.Items.size(), 20u);
  EXPECT_LE(wowi->peak, 6);
  // The lower bound matters too: checks run one after another would also stay under six.
  EXPECT_GE(wowi->peak, 2);
}

}  // namespace
}  // namespace quorvane::manager
