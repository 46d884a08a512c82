// The catalogue: categories of several sites through the table of corresponding categories,
// pages of several sites interleaved with a cursor, the caches of pages and descriptions, and
// failures beside the results.
#include "core/strings.h"
#include "manager/find_fixture.h"

namespace quorvane::manager {
namespace {

using namespace std::chrono_literals;
using source::Category;

// Shared by the tests here that call the manager directly; the timeouts they check are set through
// limits.
const auto bg = core::Context::Background();

// A table row that both answers match becomes one category: its ID joins the site IDs in the order
// asked, the name comes from the first site asked, and the icon from whichever site has one. A
// category outside the table keeps its own site's ID, name and count.
TEST(CatalogCategories, MergedThroughTheTableOfCorrespondingCategories) {
  // Bags names a parent on both sites, 1018 on one and 500 on the other, so the merge has to
  // choose. Category 500 names itself as parent, which would be a loop in the tree if it were
  // kept.
  std::map<std::string, std::vector<Category>> answers{
      {"curseforge",
       {{.ID = "1018", .Name = "Action Bars", .Count = 5},
        {.ID = "1006", .Name = "Bags", .Parent = "1018", .Count = 3},
        {.ID = "9999", .Name = "other", .Icon = "cf.png", .Count = 2}}},
      {"wowi",
       {{.ID = "19", .Name = "Action Bar Mods", .Icon = "w19.png", .Count = 7},
        {.ID = "147", .Name = "Bags & Inventory", .Parent = "500", .Count = 1},
        {.ID = "500", .Name = "Only WoWInterface", .Parent = "500", .Count = 4}}},
  };
  auto merged = mergeCategories({"curseforge", "wowi"}, answers);
  std::vector<std::string> got;
  for (const auto& c : merged) {
    // One line per category keeps a mismatch readable and checks the order of the list as well as
    // its fields.
    got.push_back(c.ID + " | " + c.Name + " | " + c.Parent + " | " + c.Icon + " | " + std::to_string(c.Count) + " | " +
                  core::Join(c.Sites, ","));
  }
  // Merged rows show count 0 although the sites said 5 and 7: one addon may be on both sites, so
  // the numbers don't add up to a total. The parent of Bags, 1018, is rewritten to the merged ID,
  // since the plain one no longer exists in the list.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "curseforge:1018+wowi:19 | Action Bars |  | w19.png | 0 | curseforge,wowi",
                     "curseforge:1006+wowi:147 | Bags | curseforge:1018+wowi:19 |  | 0 | curseforge,wowi",
                     "wowi:500 | Only WoWInterface |  |  | 4 | wowi",  // its own parent: none
                     "curseforge:9999 | other |  | cf.png | 2 | curseforge",
                 }));

  // Asked in the other order, the other site's names lead.
  auto swapped = mergeCategories({"wowi", "curseforge"}, answers);
  // The ID follows the order of the sites too, so the same pair of categories has a different ID
  // when the sites are asked the other way round.
  EXPECT_EQ(swapped.front().ID, "wowi:19+curseforge:1018");
  EXPECT_EQ(swapped.front().Name, "Action Bar Mods");
  // The size and the last row, index 36 of 37, pin the table: a row added, dropped or moved at the
  // end shows up here.
  EXPECT_EQ(crossSiteTable().size(), 37u);
  EXPECT_EQ(crossSiteTable()[36].at("curseforge"), "1016");
  EXPECT_EQ(crossSiteTable()[36].at("wowi"), "21");
}

// A category text is a list of site:id parts joined by plus signs, and a cursor is a list of
// site:position parts joined by commas. Both are read leniently: parts that don't fit are left out
// and no error is raised.
TEST(CatalogCategories, CategoryTextsAndCursors) {
  const std::vector<std::string> both{"curseforge", "wowi"};
  using Ids = std::map<std::string, std::string>;
  // An empty text keeps every asked site with an empty id, meaning its whole catalogue. A part for
  // a site that wasn't asked, such as tukui:5, is dropped, and an asked site without a part is
  // absent from the result. A bare id like 1018 is accepted only for a single site, because with
  // two it would be unclear whose id it is.
  struct Case {
    std::vector<std::string> ids;
    const char* category;
    Ids want;
  } cases[] = {
      {both, "", Ids{{"curseforge", ""}, {"wowi", ""}}},
      {both, "curseforge:1018+wowi:19", Ids{{"curseforge", "1018"}, {"wowi", "19"}}},
      {both, "curseforge:1018+tukui:5", Ids{{"curseforge", "1018"}}},
      {both, "1018", Ids{}},
      {{"curseforge"}, "1018", Ids{{"curseforge", "1018"}}},
      {{"wowi"}, "wowi:19", Ids{{"wowi", "19"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(categoryIDs(c.ids, c.category), c.want) << c.category;

  using Pos = std::map<std::string, std::int64_t>;
  EXPECT_EQ(parseCursor("curseforge:45,wowi:40"), (Pos{{"curseforge", 45}, {"wowi", 40}}));
  // Spaces around a part are trimmed, so a and f survive. Dropped are b (not a number), junk (no
  // colon), the empty part, d (too big for 64 bits) and e (a letter after the digit). A negative
  // position passes through the parser unchanged.
  EXPECT_EQ(parseCursor(" a:1 ,b:x,junk,,c:-3,d:99999999999999999999,e:7z, f:2"), (Pos{{"a", 1}, {"c", -3}, {"f", 2}}));
  // This number fits 64 bits, so it is not dropped like d above but cut down to 2^30, which is
  // 1073741824.
  EXPECT_EQ(parseCursor("a:99999999999"), (Pos{{"a", std::int64_t{1} << 30}}));
  EXPECT_TRUE(parseCursor("").empty());
}

class BrowseTest : public FindTest {
 protected:
  // n records of a site, named "<site id> <i>".
  static std::vector<source::Addon> Listing(TableCatalogSite& s, int n) {
    // The index is also the record's position in the catalogue, so the item named "wowi 40" is the
    // one a cursor of wowi:40 starts from.
    std::vector<source::Addon> out;
    for (int i = 0; i < n; ++i) out.push_back(s.Rec(std::to_string(i), s.ID() + " " + std::to_string(i)));
    return out;
  }
  // A site that fails still gives an ok result with its error inside; tests of a refused request
  // call F().Browse themselves, because this helper would report the refusal as a failure.
  BrowseResult Browse(const std::string& sites, const std::string& sort = "popular", const std::string& category = "",
                      const std::string& cursor = "", bool all = false) {
    auto r = F().Browse(bg, sites, sort, category, cursor, all);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : BrowseResult{};
  }
  static std::string Json(const BrowseResult& r) { return core::DumpJSON(core::Json(r)); }
};

// The site with the lower position goes next, and on a tie the site asked first. The cursor counts
// the records taken from each site, so the following call continues exactly there.
TEST_F(BrowseTest, SitesTakeTurnsFromWhereTheCursorLeftThem) {
  fcf->catalogue[""] = Listing(*fcf, 200);
  fwowi->catalogue[""] = Listing(*fwowi, 200);
  // The repeated curseforge and the space before wowi disappear from the source text of the
  // result.
  BrowseResult r = Browse("curseforge, wowi,curseforge", "popular", "", "curseforge:45,wowi:40");
  EXPECT_EQ(r.Source, "curseforge,wowi");
  ASSERT_EQ(r.Items.size(), 80u);
  std::vector<std::string> head;
  for (std::size_t i = 0; i < 9; ++i) head.push_back(r.Items[i].Name);
  // WoWInterface starts five records behind and catches up alone, 40 to 44. At 45 both are level,
  // so CurseForge goes first and they alternate from there.
  EXPECT_EQ(head, (std::vector<std::string>{"wowi 40", "wowi 41", "wowi 42", "wowi 43", "wowi 44", "curseforge 45",
                                            "wowi 45", "curseforge 46", "wowi 46"}));
  // 38 records from CurseForge (45 to 82) and 42 from WoWInterface (40 to 81) make the 80 items;
  // the cursor names the next unread position of each.
  EXPECT_EQ(r.Cursor, "curseforge:83,wowi:82");
  EXPECT_TRUE(r.More);
  // CurseForge from its second page on (page numbers start at 0), then its third when that ran out.
  std::vector<int> cf_pages, wowi_pages;
  for (const auto& q : fcf->Browsed()) cf_pages.push_back(q.Page);
  for (const auto& q : fwowi->Browsed()) wowi_pages.push_back(q.Page);
  // With 40 records to a page, position 45 is on page 45 / 40 = 1, and reading past position 79
  // needs page 2. Page 0 is never asked for.
  EXPECT_EQ(cf_pages, (std::vector<int>{1, 2}));
  EXPECT_EQ(wowi_pages, (std::vector<int>{1, 2}));

  // The end of both lists: nothing more, and the cursor stays where it ended.
  BrowseResult end = Browse("curseforge,wowi", "popular", "", "curseforge:190,wowi:200");
  // Only positions 190 to 199 of CurseForge are left; WoWInterface already stands at its end.
  EXPECT_EQ(end.Items.size(), 10u);
  EXPECT_FALSE(end.More);
  EXPECT_EQ(end.Cursor, "curseforge:200,wowi:200");
}

// For the "updated" order the lists are merged by date, and records of the same addon join the
// item that came first.
TEST_F(BrowseTest, NewestFirstAcrossSitesAndOneItemPerAddon) {
  auto dated = [](TableCatalogSite& s, std::string id, std::string name, int t) {
    auto a = s.Rec(id, name);
    a.Updated = core::FromUnixSeconds(t);
    return a;
  };
  // Both lists are already newest first, as a site would answer them. The two names of the loot
  // tracker differ only in punctuation, and record 8 appears twice on one site.
  fcf->catalogue[""] = {dated(*fcf, "1", "Alpha", 100), dated(*fcf, "2", "Loot Tracker", 80),
                        dated(*fcf, "3", "Gamma", 60)};
  fwowi->catalogue[""] = {dated(*fwowi, "7", "Beta", 90), dated(*fwowi, "8", "Loot-Tracker", 70),
                          dated(*fwowi, "8", "Loot-Tracker", 65), dated(*fwowi, "9", "Delta", 50)};
  // The site ID in the .toc ties the folder to record wowi:8, so the joined item is marked as
  // installed although its first record is from CurseForge.
  Addon("LootTracker", {"## X-WoWI-ID: 8"});
  BrowseResult r = Browse("curseforge,wowi", "updated");
  EXPECT_EQ(Names(r.Items), (std::vector<std::string>{"Alpha", "Beta", "Loot Tracker", "Gamma", "Delta"}));
  // The second copy of wowi:8, dated 65, adds nothing: one record per site and ID.
  EXPECT_EQ(Records(r.Items[2]), (std::vector<std::string>{"curseforge:2", "wowi:8"}));
  EXPECT_EQ(r.Items[2].Installed, "loottracker");
  // Joined and repeated records still count as read: 3 + 4 records gave five items. Counting items
  // instead would show some records again on the next page.
  EXPECT_EQ(r.Cursor, "curseforge:3,wowi:4");
  EXPECT_FALSE(r.More);
  EXPECT_EQ(fcf->Browsed().at(0).Sort, "updated");
}

TEST_F(BrowseTest, SortsCategoriesAndTheFlagReachTheSites) {
  // Common to both are "trending" and "updated". CurseForge, asked first, lists "trending"
  // earlier, while WoWInterface has "updated" first, so the check below also shows whose order
  // decides.
  fcf->sorts = {"popular", "trending", "updated"};
  fwowi->sorts = {"updated", "liked", "trending"};
  fcf->catalogue["1018"] = Listing(*fcf, 3);
  fwowi->catalogue["19"] = Listing(*fwowi, 2);

  BrowseResult r = Browse("curseforge,wowi", "liked", "curseforge:1018+wowi:19", "", true);
  EXPECT_EQ(r.Items.size(), 5u);
  const auto cq = fcf->Browsed().at(0), wq = fwowi->Browsed().at(0);
  EXPECT_EQ(cq.Sort, "trending");  // "liked" is not common: the first common order
  // Each site gets its own half of the merged ID, not the whole text.
  EXPECT_EQ(cq.Category + "/" + wq.Category, "1018/19");
  EXPECT_TRUE(cq.All && wq.All);

  // A plain category id with two sites browses nothing.
  BrowseResult none = Browse("curseforge,wowi", "trending", "1018");
  // With no site left to ask, the answer carries neither a cursor nor site errors.
  EXPECT_EQ(Json(none), R"({"source":"curseforge,wowi","items":[],"more":false})");

  fwowi->sorts = {"liked"};
  // These three refusals concern the request as a whole, so they come back as an error and not as
  // a result with troubles per site.
  auto no_common = F().Browse(bg, "curseforge,wowi", "", "", "", false);
  EXPECT_EQ(no_common.error().text(), "у выбранных сайтов нет общего порядка");
  EXPECT_EQ(F().Browse(bg, " , ", "", "", "", false).error().text(), "не выбран сайт каталога");
  EXPECT_EQ(F().Browse(bg, "wowi,nope", "", "", "", false).error().text(), R"(неизвестный источник "nope")");
}

TEST_F(BrowseTest, PagesAreKeptForFiveMinutes) {
  fcf->catalogue[""] = Listing(*fcf, 50);
  fwowi->catalogue[""] = Listing(*fwowi, 50);
  const std::string first = Json(Browse("curseforge,wowi"));
  // The number of requests one uncached visit makes; the checks below compare against it, so they
  // don't depend on how many pages a visit reads.
  const auto asked = fcf->Browsed().size() + fwowi->Browsed().size();
  EXPECT_EQ(Json(Browse("curseforge,wowi")), first);
  EXPECT_EQ(fcf->Browsed().size() + fwowi->Browsed().size(), asked);  // the second visit asks nobody
  // One second past the five minutes, so the kept pages have expired.
  clock.Advance(301s);
  (void)Browse("curseforge,wowi");
  EXPECT_EQ(fcf->Browsed().size() + fwowi->Browsed().size(), 2 * asked);

  // A failure is not kept.
  fwowi->browse_error = core::Error::New("api.mmoui.com ответил 503");
  clock.Advance(301s);
  BrowseResult failed = Browse("wowi");
  fwowi->browse_error = {};
  // The clock has not moved since the failure, so a kept error would come back here. 40 of the 50
  // records make one page of results.
  EXPECT_EQ(Browse("wowi").Items.size(), 40u);
  EXPECT_EQ(failed.Sites.at("wowi").Error, "api.mmoui.com ответил 503");
}

TEST_F(BrowseTest, FailuresBesideTheResults) {
  // The limits have to be set before the first Browse, because F() copies them into the manager
  // when it builds it.
  limits.site = 500ms;
  limits.grace = 300ms;
  fcf->catalogue[""] = Listing(*fcf, 5);
  fwowi->hangs = true;
  BrowseResult some = Browse("curseforge,wowi");
  EXPECT_EQ(some.Items.size(), 5u);
  // The text is compared from "more" on, which skips the items. The silent site stays at position
  // 0 in the cursor and has its error listed under its ID.
  EXPECT_EQ(Json(some).substr(Json(some).find("\"more\"")),
            R"("more":false,"cursor":"curseforge:5,wowi:0","sites":{"wowi":{"error":"сайт не ответил вовремя"}}})");

  fwowi->hangs = false;
  clock.Advance(301s);  // past the page kept from the first call
  // Two ways a site can ask for a key: the general error and one with the site's own words. Both
  // set the key flag in the JSON.
  fcf->browse_error = core::Error::Of(source::ErrNeedKey);
  fwowi->browse_error = source::KeyErr({.Msg = "ключ не подошёл"});
  BrowseResult none = Browse("curseforge,wowi");
  // When no site gave anything, the error of the first site asked is repeated at the top level,
  // beside the errors per site.
  EXPECT_EQ(Json(none),
            R"({"source":"curseforge,wowi","items":[],"more":false,"cursor":"curseforge:0,wowi:0",)"
            R"("sites":{"curseforge":{"error":"каталог открывается только с личным ключом, а он не задан","key":true},)"
            R"("wowi":{"error":"ключ не подошёл","key":true}},)"
            R"("error":"каталог открывается только с личным ключом, а он не задан","key":true})");
}

TEST_F(FindTest, CategoriesOfOneOrSeveralSites) {
  fcf->categories = {{.ID = "1018", .Name = "Action Bars", .Count = 5}, {.ID = "1", .Name = "Zeta", .Count = 1}};
  fwowi->categories = {{.ID = "19", .Name = "Action Bar Mods", .Count = 7}};
  auto one = F().Categories(bg, "curseforge");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(core::DumpJSON(core::Json(*one)),
            R"({"source":"curseforge","categories":[{"id":"1018","name":"Action Bars","count":5},)"
            R"({"id":"1","name":"Zeta","count":1}]})");
  auto two = F().Categories(bg, "curseforge,wowi");
  ASSERT_TRUE(two.ok());
  // A count of 0 is left out of the JSON, so a merged category has no count at all; the list of
  // sites appears only when several were asked.
  EXPECT_EQ(core::DumpJSON(core::Json(two->Categories.front())),
            R"({"id":"curseforge:1018+wowi:19","name":"Action Bars","sites":["curseforge","wowi"]})");

  // One site failing leaves the other's; both failing leaves the first one's words for the page.
  fwowi->categories_error = core::Error::New("api.mmoui.com ответил 500");
  auto half = F().Categories(bg, "curseforge,wowi");
  EXPECT_EQ(half->Categories.size(), 2u);
  EXPECT_EQ(half->Sites.at("wowi").Error, "api.mmoui.com ответил 500");
  // A partial failure leaves the top-level error empty; it is filled only when no site answered.
  EXPECT_EQ(half->trouble.Error, "");
  fcf->categories_error = core::Error::Of(source::ErrNeedKey);
  // WoWInterface is asked first, so its error leads and the top level has no key flag, although
  // CurseForge's entry has one.
  auto none = F().Categories(bg, "wowi,curseforge");
  EXPECT_EQ(core::DumpJSON(core::Json(*none)),
            R"({"source":"wowi,curseforge","categories":[],"sites":{"curseforge":{"error":)"
            R"("каталог открывается только с личным ключом, а он не задан","key":true},"wowi":{"error":)"
            R"("api.mmoui.com ответил 500"}},"error":"api.mmoui.com ответил 500"})");
}

TEST_F(FindTest, CatalogsAndSitesWithoutOne) {
  // A disabled site is missing from the list, while one that merely isn't ready stays in it with
  // its reason.
  ASSERT_FALSE(store->Update([](config::Settings& s) { s.Disabled = {"wago"}; }));
  fcf->ready = false;
  fcf->reason = "нужен API-ключ";
  std::vector<std::string> got;
  for (const auto& c : F().Catalogs()) got.push_back(core::DumpJSON(core::Json(c)));
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          R"({"id":"curseforge","name":"CurseForge","ready":false,"reason":"нужен API-ключ","sorts":["popular","updated"]})",
          R"({"id":"tukui","name":"Tukui","ready":true,"sorts":["popular","updated"]})",
          R"({"id":"github","name":"GitHub","ready":true,"sorts":["popular","updated"]})",
          R"({"id":"wowi","name":"WoWInterface","ready":true,"sorts":["popular","updated"]})",
      }));

  // A manager whose Wago has no catalogue and no descriptions.
  wago = std::make_shared<testkit::TableSite>("wago", "Wago Addons");
  // F() and M() share one manager and return it if it exists. Without the reset, M() would hand
  // back the one that still holds the old Wago adapter.
  m.reset();
  EXPECT_EQ(M().Categories(bg, "wago").error().text(), "у Wago Addons нет каталога");
  EXPECT_EQ(M().Categories(bg, "").error().text(), "не выбран сайт каталога");
  auto none = M().Details(bg, "wago", "5");
  ASSERT_TRUE(none.ok());
  // A site without descriptions gives an empty result and not an error, unlike a site without a
  // catalogue.
  EXPECT_EQ(core::DumpJSON(core::Json(*none)), R"({"description":"","screenshots":[]})");
}

TEST_F(FindTest, DescriptionsAreKeptForHalfAnHour) {
  auto details = [&](std::string site, std::string id) { return F().Details(bg, site, id); };
  EXPECT_EQ(details("wowi", "5")->Description, "about 5");
  EXPECT_EQ(details("wowi", "5")->Description, "about 5");
  EXPECT_EQ(fwowi->details_calls, 1);
  // One second past the half hour, so the kept text can't hide the error set next.
  clock.Advance(1801s);
  fwowi->details_error = core::Error::New("api.mmoui.com ответил 500");
  EXPECT_EQ(details("wowi", "5").error().text(), "api.mmoui.com ответил 500");
  EXPECT_EQ(details("wowi", "5").error().text(), "api.mmoui.com ответил 500");  // not kept
  // One call that succeeded and two that failed; the repeat within the half hour made none.
  EXPECT_EQ(fwowi->details_calls, 3);
  // An empty id is answered with an empty description without asking the site, so the number of
  // calls stays at 3.
  EXPECT_TRUE(details("wowi", "")->Description.empty());
  EXPECT_EQ(fwowi->details_calls, 3);
  EXPECT_EQ(details("nope", "5").error().text(), R"(неизвестный источник "nope")");

  limits.site = limits.details = 300ms;
  limits.grace = 200ms;
  // The next call has to build a new manager, as the old one keeps the limits it was made with.
  m.reset();
  fwowi->details_error = {};
  fwowi->hangs = true;
  // Id 6 was not asked for before, so no kept description can answer in place of the hanging site.
  EXPECT_EQ(details("wowi", "6").error().text(), "сайт не ответил вовремя");
}

}  // namespace
}  // namespace quorvane::manager
