// Search across sites: merging, ranking and marking installed results, the sites' failures beside
// the results, and queries that name one project; and links resolved to what they would install.
#include <gmock/gmock.h>

#include <latch>

#include "manager/find_fixture.h"

namespace quorvane::manager {
namespace {

using namespace std::chrono_literals;
using source::Addon;

// Drives the search code from its parts up to the whole. mergeRecords, rank and fill are called
// directly on hand-made records; the FindTest cases then run Search and Resolve through F()
// against in-memory sites, whose tables (`found`, `projects`, `slugs`, `latest`) and failure
// switches are set up first. What the sites return is checked as merged items, as errors or
// skipped reasons beside them, and in part as the exact JSON. Tables, switches and query logs last
// for a whole test, so a later step builds on the earlier ones and their order matters.
Addon rec(const std::string& site, const std::string& id, const std::string& name, const std::string& compat = "yes") {
  return Addon{.Source = site, .ID = id, .Name = name, .Compat = compat};
}

// The key ignores case, spaces and punctuation, in Cyrillic as well as Latin, so "Loot List!
// Tracker" meets "loot list tracker". Words in brackets still count, which keeps "Raid Alert Tools
// (RAT)" apart from "Raid Alert Tools".
TEST(SearchMerge, RecordsJoinByNameKey) {
  struct Case {
    const char* name;
    std::vector<Addon> records;
    bool keep_incompatible;
    std::vector<std::vector<std::string>> want;  // each item: its name, then "site:id" of its records
    // Counts records, not items: the two "Old Thing" records marked "no" would have formed one
    // item, yet they give 2.
    int hidden;
  } cases[] = {
      {"different keys stay apart",
       {rec("curseforge", "1", "Raid Alert Tools"), rec("wowi", "2", "Raid Alert Tools (RAT)")},
       false,
       {{"Raid Alert Tools", "curseforge:1"}, {"Raid Alert Tools (RAT)", "wowi:2"}},
       0},
      {"same key joins, the first name stays",
       {rec("wowi", "2", "Loot List! Tracker"), rec("curseforge", "1", "loot list tracker"),
        rec("wago", "x", "Лут Трекер"), rec("tukui", "9", "ЛУТ-трекер")},
       false,
       {{"Loot List! Tracker", "wowi:2", "curseforge:1"}, {"Лут Трекер", "wago:x", "tukui:9"}},
       0},
      {"made for another client: counted, not shown",
       {rec("curseforge", "1", "Old Thing", "no"), rec("wowi", "2", "New Thing"), rec("wago", "3", "Old Thing", "no")},
       false,
       {{"New Thing", "wowi:2"}},
       2},
      {"kept when asked for",
       {rec("curseforge", "1", "Old Thing", "no"), rec("wowi", "2", "Old Thing", "unlikely")},
       true,
       {{"Old Thing", "curseforge:1", "wowi:2"}},
       0},
      {"no letters: site and id are the key",
       {rec("curseforge", "1", "!!!"), rec("wowi", "1", "!!!"), rec("curseforge", "1", "???")},
       false,
       {{"!!!", "curseforge:1", "curseforge:1"}, {"!!!", "wowi:1"}},
       0},
  };
  for (const auto& c : cases) {
    Merged m = mergeRecords(c.records, c.keep_incompatible);
    std::vector<std::vector<std::string>> got;
    // The comparison is ordered, so it also fixes that items stand in the order their first record
    // came and that records keep their order of arrival inside an item.
    for (const auto& item : m.items) {
      std::vector<std::string> row{item.Name};
      for (const auto& a : item.Sources) row.push_back(a.Source + ":" + a.ID);
      got.push_back(row);
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(m.hidden, c.hidden) << c.name;
  }
}

TEST(SearchRank, CompatibilityThenScoreThenDownloadsThenStars) {
  auto item = [](std::string name, std::string compat, std::int64_t downloads = 0, std::int64_t stars = 0,
                 std::string summary = "") {
    return SearchItem{.Name = name, .Summary = summary, .Downloads = downloads, .Stars = stars, .Compat = compat};
  };
  struct Case {
    const char* name;
    const char* query;
    // The edition feeds the score: for "classic_era", "Raid Alert Classic" with 0 downloads goes
    // before "Raid Alert Retail" with 10, although both names fit the query equally well.
    const char* flavor;
    std::vector<SearchItem> items;
    std::vector<std::string> want;
  } cases[] = {
      {"a better verdict beats a better score",
       "raid alert",
       "retail",
       {item("Raid Alert", "unknown"), item("Raid Alert Extra", "yes"), item("Raid Alert", "no"),
        item("Raid Alert", "whatever")},
       {"Raid Alert Extra", "Raid Alert", "Raid Alert", "Raid Alert"}},
      {"score, then downloads, then stars",
       "raid alert",
       "retail",
       {item("Raid Alert Tools", "yes", 5), item("Raid Alert Kit", "yes", 9), item("Raid Alert Bar", "yes", 9, 3),
        item("Raid Alert", "yes", 1)},
       {"Raid Alert", "Raid Alert Bar", "Raid Alert Kit", "Raid Alert Tools"}},
      {"words of the client's edition count",
       "raid alert",
       "retail",
       {item("Raid Alert Classic", "yes", 10), item("Raid Alert", "yes", 1, 0, "for Retail and more")},
       {"Raid Alert", "Raid Alert Classic"}},
      {"the same for another edition",
       "raid alert",
       "classic_era",
       {item("Raid Alert Classic", "yes"), item("Raid Alert Retail", "yes", 10)},
       {"Raid Alert Classic", "Raid Alert Retail"}},
      {"ties keep their order", "x", "retail", {item("B", "yes"), item("A", "yes")}, {"B", "A"}},
  };
  // Not const, because rank reorders the vector it is given; the names are read back from the same
  // vector afterwards.
  for (auto& c : cases) {
    rank(c.items, c.query, Flavor(c.flavor));
    EXPECT_EQ(Names(c.items), c.want) << c.name;
  }

  // rank also cuts the list: 200 equal items come back as 80.
  std::vector<SearchItem> many(200, item("Thing", "yes"));
  rank(many, "thing", Flavor("retail"));
  EXPECT_EQ(many.size(), 80u);
}

TEST(SearchFill, BestRecordFirstAndInstalledByIdThenName) {
  // byID is keyed by "site:id" and byName by the name key, here "raidalert". Both would match the
  // first item below, each with a different value, so the result shows which one was used.
  installedIndex idx;
  idx.byID["wowi:77"] = "by-id";
  idx.byName["raidalert"] = "by-name";
  // A lower position goes first, but only among records with the same verdict: curseforge at 0
  // precedes wowi at 4, both "unknown", while wago at 1 comes last because its verdict is "no".
  const std::map<std::string, int> prio{{"curseforge", 0}, {"wago", 1}, {"wowi", 4}};

  SearchItem item{.Name = "Raid Alert", .Compat = "unknown"};
  Addon a = rec("wowi", "77", "Raid Alert", "unknown");
  a.Summary = "from wowi";
  a.Downloads = 500;
  a.Updated = core::FromUnixSeconds(2000);
  Addon b = rec("curseforge", "1", "Raid Alert", "unknown");
  b.Author = "cf author";
  b.Stars = 7;
  b.Updated = core::FromUnixSeconds(1000);
  Addon c = rec("github", "o/r", "Raid Alert", "yes");  // not in the settings' order: position 0
  c.Thumb = "https://pic";
  Addon d = rec("wago", "w", "Raid Alert", "no");
  d.Summary = "from wago";
  d.Likes = 3;
  // Given in an order that differs from the expected one, so fill has to sort the records itself.
  item.Sources = {a, b, d, c};
  fill(item, prio, idx);
  EXPECT_EQ(Records(item), (std::vector<std::string>{"github:o/r", "curseforge:1", "wowi:77", "wago:w"}));
  EXPECT_EQ(item.Compat, "yes");
  // Text fields come from the first record in the sorted order that has one: github and curseforge
  // carry no summary, so wowi's is taken, and wago's, further down, is passed over.
  EXPECT_EQ(item.Summary, "from wowi");
  EXPECT_EQ(item.Author, "cf author");
  EXPECT_EQ(item.Thumb, "https://pic");
  EXPECT_EQ(item.Downloads, 500);
  EXPECT_EQ(item.Stars, 7);
  EXPECT_EQ(item.Likes, 3);
  // The latest time wins, not that of the best-placed record: curseforge stands before wowi but
  // has only 1000.
  EXPECT_EQ(item.Updated, core::FromUnixSeconds(2000));
  EXPECT_EQ(item.Installed, "by-id");

  // wago:9 is not in byID, so the name decides: "Raid-Alert!" reduces to "raidalert".
  SearchItem by_name{.Name = "Raid-Alert!", .Sources = {rec("wago", "9", "Raid-Alert!")}};
  fill(by_name, prio, idx);
  EXPECT_EQ(by_name.Installed, "by-name");
  SearchItem none{.Name = "...", .Sources = {rec("wago", "9", "...")}};
  fill(none, prio, idx);
  EXPECT_EQ(none.Installed, "");
}

TEST_F(FindTest, EveryUsableSiteAskedAndAnswersMerged) {
  // The result is an error that tests false on success, so ASSERT_FALSE here means that the
  // settings were saved.
  ASSERT_FALSE(store->Update([](config::Settings& s) { s.Disabled = {"wago"}; }));
  // A site that is not ready is reported under Skipped with its reason, not under Errors, and gets
  // no query.
  fgh->ready = false;
  fgh->reason = "нет токена";
  fcf->found = {fcf->Rec("1", "Raid Alert Tools", 100), fcf->Rec("2", "Loot Tracker", 5)};
  // These records cover three outcomes: a longer name that stays an item of its own,
  // "Loot-Tracker" that joins CurseForge's "Loot Tracker", and a record marked "no" that only
  // raises Hidden to 1.
  fwowi->found = {fwowi->Rec("11", "Raid Alert Tools (RAT)", 50), fwowi->Rec("12", "Loot-Tracker", 500),
                  fwowi->Rec("13", "Raid Alert Classic", 9000, "no")};
  Addon("RaidAlertTools", {"## X-Curse-Project-ID: 1"});

  // The blanks around the query are trimmed before the sites see it.
  SearchResult r = Search("  raid  ");
  EXPECT_EQ(fcf->Queries(), std::vector<std::string>{"raid"});
  EXPECT_EQ(fwowi->Queries(), std::vector<std::string>{"raid"});
  EXPECT_TRUE(fwago->Queries().empty());  // switched off: not asked, not named
  EXPECT_TRUE(fgh->Queries().empty());
  EXPECT_EQ(r.Skipped, (std::map<std::string, std::string>{{"github", "нет токена"}}));
  EXPECT_TRUE(r.Errors.empty());
  EXPECT_EQ(r.Hidden, 1);
  // An item is named after the first record merged into it, and the sites answer in any order.
  ASSERT_EQ(r.Items.size(), 3u);
  // The two Raid Alert items lead with 100 and 50 downloads although the loot tracker has 500: how
  // well a name fits "raid" weighs more than downloads.
  EXPECT_EQ(r.Items[0].Name, "Raid Alert Tools");
  EXPECT_EQ(r.Items[1].Name, "Raid Alert Tools (RAT)");
  EXPECT_THAT(r.Items[2].Name, ::testing::AnyOf("Loot Tracker", "Loot-Tracker"));
  // Marked through the TOC's CurseForge project ID, which equals this record's ID; the value is
  // the folder name in lower case.
  EXPECT_EQ(r.Items[0].Installed, "raidalerttools");
  EXPECT_EQ(Records(r.Items[2]), (std::vector<std::string>{"curseforge:2", "wowi:12"}));
  // Of 5 on CurseForge and 500 on WoWInterface the larger count is shown, not their sum of 505.
  EXPECT_EQ(r.Items[2].Downloads, 500);

  // The record as the page reads it.
  auto j = core::Value::parse(core::DumpJSON(core::Json(r)));
  // Empty collections are written as {} and [], not as null.
  EXPECT_EQ(j["errors"], core::Value::object());
  EXPECT_EQ(j["keyErrors"], core::Value::array());
  EXPECT_EQ(j["hidden"], 1);
  EXPECT_EQ(j["items"][0]["installed"], "raidalerttools");
  // An item that is not installed leaves the key out altogether instead of carrying an empty
  // string.
  EXPECT_FALSE(j["items"][1].contains("installed"));
  std::vector<std::string> keys;
  // The keys are read from the core::Json itself, not from the parsed value, because their order
  // is part of the check.
  const core::Json first(r.Items[0]);
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "summary", "author", "thumb", "downloads", "stars", "likes",
                                            "updated", "compat", "sources", "installed"}));

  // An empty query asks nobody.
  SearchResult empty = Search(" \t ");
  EXPECT_TRUE(empty.Items.empty() && empty.Errors.empty() && empty.Skipped.empty());
  // Still the one query logged by the first search.
  EXPECT_EQ(fcf->Queries().size(), 1u);
  EXPECT_EQ(core::DumpJSON(core::Json(empty)), R"({"items":[],"errors":{},"keyErrors":[],"skipped":{},"hidden":0})");
}

TEST_F(FindTest, FailingSitesAreNamedBesideTheOthersResults) {
  // Both limits are cut to fractions of a second because two of the sites below do not answer by
  // themselves, and the search has to wait them out.
  limits.site = 400ms;
  limits.grace = 300ms;
  fcf->search_error = source::KeyErr({.Msg = "CurseForge не принял ключ"});
  fwago->search_error = core::Error::New("addons.wago.io ответил 502");
  fwowi->hangs = true;  // heeds its context
  fgh->stuck = true;    // does not: the search stops waiting for it all the same
  ftukui->found = {ftukui->Rec("5", "ElvUI")};

  SearchResult r = Search("elv");
  EXPECT_EQ(Names(r.Items), std::vector<std::string>{"ElvUI"});
  // wowi returns its context's error and github returns nothing at all, yet both get the same
  // message about not answering in time. The other two keep the text of their own errors.
  EXPECT_EQ(r.Errors, (std::map<std::string, std::string>{{"curseforge", "CurseForge не принял ключ"},
                                                          {"github", "сайт не ответил вовремя"},
                                                          {"wago", "addons.wago.io ответил 502"},
                                                          {"wowi", "сайт не ответил вовремя"}}));
  // A key error is listed twice on purpose: its text in Errors and the site's ID here.
  EXPECT_EQ(r.KeyErrors, std::vector<std::string>{"curseforge"});
  // The abandoned call is still blocked inside the site. Releasing it lets it finish before the
  // test goes on to remove the game folder; the site's destructor calls Release again, which then
  // does nothing.
  fgh->Release();

  // Without a game client there is nothing to search for.
  ASSERT_FALSE(store->Update([&](config::Settings& s) { s.WoWRoot = Path("nowhere").string(); }));
  fs::remove_all(Path("game"));
  // Dropped after the folder is gone, so that nothing remembered from the search above can stand
  // in for the removed client.
  F().ForgetCache();
  auto none = F().Search(core::Context::Background(), "elv", false);
  EXPECT_TRUE(none.error().Is(ErrNoClient));
}

TEST_F(FindTest, QueriesThatNameOneProject) {
  fwowi->projects["12345"] = fwowi->Rec("12345", "Raid Alert Tools", 10, "no");
  fcf->projects["12345"] = fcf->Rec("12345", "Raid Alert Tools", 20);
  fcf->projects["777"] = fcf->Rec("777", "Bag Sorter");
  fcf->slugs["bag-sorter"] = "777";
  // The table site returns `found` whatever the query, so the code under test must do the
  // filtering: "raid-alert tools" has the wanted name key, "Raid Alert" does not. In the same way
  // the doubled t1 of the next line must end up as one record.
  fwago->found = {fwago->Rec("w1", "raid-alert tools"), fwago->Rec("w2", "Raid Alert")};
  ftukui->found = {ftukui->Rec("t1", "Raid Alert Tools"), ftukui->Rec("t1", "Raid Alert Tools")};
  fgh->found = {fgh->Rec("o/r", "RaidAlertTools")};
  // The table is looked up by exact text, so the Owner/Repo of the link below has to be lowered
  // before the site is asked.
  fgh->latest["owner/repo"] = {fgh->Rel("owner/repo", "2.0")};

  // A WoWInterface page: only WoWInterface, and shown although it is not for this client.
  SearchResult page = Search("https://www.wowinterface.com/downloads/info12345-RaidAlertTools.html");
  EXPECT_EQ(fwowi->looked_up, std::vector<std::string>{"12345"});
  EXPECT_TRUE(fcf->looked_up.empty());
  ASSERT_EQ(page.Items.size(), 1u);
  EXPECT_EQ(Records(page.Items[0]), std::vector<std::string>{"wowi:12345"});
  // The record is marked "no", but a project named directly is neither dropped nor counted as
  // hidden.
  EXPECT_EQ(page.Hidden, 0);

  // A bare number: both sites that number their projects; the CurseForge project brings the
  // projects of the same name on the other sites (each once, none twice).
  SearchResult number = Search("12345");
  EXPECT_EQ(fcf->looked_up, std::vector<std::string>{"12345"});
  ASSERT_EQ(number.Items.size(), 1u);
  std::vector<std::string> records = Records(number.Items[0]);
  // Sorted here because this check is about which records joined, not about their order.
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"curseforge:12345", "github:o/r", "tukui:t1", "wago:w1", "wowi:12345"}));
  // The other sites are asked for the name of the project that was found, not for the number that
  // was typed.
  EXPECT_EQ(fwago->Queries(), std::vector<std::string>{"Raid Alert Tools"});
  EXPECT_TRUE(fcf->Queries().empty());  // the record's own site is not asked again
  // The item takes the best verdict among its records: CurseForge's "yes" over WoWInterface's
  // "no".
  EXPECT_EQ(number.Items[0].Compat, "yes");

  // A CurseForge page names its project by slug.
  SearchResult slug = Search("curseforge.com/wow/addons/Bag-Sorter/files");
  ASSERT_EQ(slug.Items.size(), 1u);
  EXPECT_EQ(Records(slug.Items[0]), std::vector<std::string>{"curseforge:777"});
  EXPECT_EQ(fcf->looked_up.back(), "777");

  // A repository: only GitHub, from the latest release.
  SearchResult repo = Search("https://github.com/Owner/Repo/releases");
  ASSERT_EQ(repo.Items.size(), 1u);
  // The record is pieced together from a release: name and version are the release's own, the
  // summary and author come from the repository path, and the verdict is "unknown".
  const source::Addon& a = repo.Items[0].Sources.at(0);
  EXPECT_EQ(a.Source + ":" + a.ID, "github:owner/repo");
  EXPECT_EQ(a.Name, "Addon owner/repo");
  EXPECT_EQ(a.Summary, "Репозиторий github.com/owner/repo");
  EXPECT_EQ(a.Author, "owner");
  EXPECT_EQ(a.Version, "2.0");
  EXPECT_EQ(a.Compat, "unknown");

  // A site that fails to look the project up is named; not finding it is no failure.
  fwowi->lookup_error = core::Error::New("нет связи с api.mmoui.com: timeout");
  // CurseForge has no project 99 and answers ErrNotFound, which leaves no trace in Errors; only
  // WoWInterface's error does.
  SearchResult failed = Search("99");
  EXPECT_TRUE(failed.Items.empty());
  EXPECT_EQ(failed.Errors, (std::map<std::string, std::string>{{"wowi", "нет связи с api.mmoui.com: timeout"}}));
}

TEST_F(FindTest, SearchAsksTheSitesAtTheSameTime) {
  // Each site answers only once all five have been asked: asked one after the other, the first
  // would wait until its time ran out.
  limits.site = 10s;
  // Must equal the number of sites in all(). With fewer arrivals the latch would not open and the
  // calls would stay blocked, since waiting on it does not heed the context.
  std::latch asked(5);
  for (auto* s : all()) {
    // The site's ID in the name keeps the five records apart; with one common name they would
    // merge into a single item.
    s->found = {s->Rec("1", "Thing " + s->ID())};
    s->before = [&] { asked.arrive_and_wait(); };
  }
  SearchResult r = Search("thing");
  // The streamed message is evaluated only when the check fails, that is, when Errors has a first
  // element to read.
  EXPECT_TRUE(r.Errors.empty()) << r.Errors.begin()->second;
  EXPECT_EQ(r.Items.size(), 5u);
}

TEST_F(FindTest, ResolvingLinks) {
  fcf->projects["3358"] = fcf->Rec("3358", "Deadly Boss Mods", 100);
  fwago->found = {fwago->Rec("dbm", "Deadly Boss Mods")};
  // The link below names CurseForge only. The Wago record joins it by name, and this folder
  // carries that record's ID, so the item counts as installed.
  Addon("DBM-Core", {"## X-Wago-ID: dbm", "## Title: Deadly Boss Mods"});
  // Trouble with a known site is part of a successful answer, in its "error" field, which is why
  // this helper expects ok every time. Only the unknown site at the end makes the call itself
  // fail.
  auto resolve = [&](std::string site, std::string id, std::string slug = "") {
    auto r = F().Resolve(core::Context::Background(), site, id, slug);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? core::DumpJSON(core::Json(*r)) : "";
  };
  auto found = F().Resolve(core::Context::Background(), "curseforge", "3358", "");
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->Item);
  EXPECT_EQ(Records(*found->Item), (std::vector<std::string>{"curseforge:3358", "wago:dbm"}));
  EXPECT_EQ(found->Item->Installed, "dbm-core");
  EXPECT_EQ(found->trouble.Error, "");

  EXPECT_EQ(resolve("wowi", "5"), R"({"link":{"source":"wowi","id":"5"},"error":"проект не найден на WoWInterface"})");
  fwowi->lookup_error = core::Error::New("api.mmoui.com ответил 503");
  EXPECT_EQ(resolve("wowi", "5"), R"({"link":{"source":"wowi","id":"5"},"error":"api.mmoui.com ответил 503"})");
  fcf->ready = false;
  fcf->reason = "нужен API-ключ";
  // `slugs` has no "dbm", so getting the message about the key shows that readiness is checked
  // before the slug is resolved.
  EXPECT_EQ(resolve("curseforge", "", "dbm"),
            R"({"link":{"source":"curseforge","slug":"dbm"},"error":"CurseForge: нужен API-ключ","key":true})");
  // CurseForge is still not ready here, so this also shows that being switched off is reported
  // ahead of a missing key, and without the "key" mark.
  ASSERT_FALSE(store->Update([](config::Settings& s) { s.Disabled = {"curseforge"}; }));
  EXPECT_EQ(
      resolve("curseforge", "3358"),
      R"({"link":{"source":"curseforge","id":"3358"},"error":"CurseForge выключен в настройках, в разделе «Источники»"})");
  EXPECT_EQ(F().Resolve(core::Context::Background(), "nope", "1", "").error().text(), R"(неизвестный источник "nope")");
}

}  // namespace
}  // namespace quorvane::manager
