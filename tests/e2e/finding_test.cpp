// Search, the catalogue, descriptions and link resolution through the program's routes, with the
// real site adapters over fake sites: a site that fails, answers garbage or a web page is named
// beside the results of the others.
#include <gtest/gtest.h>

#include "core/json.h"
#include "support/fake_curseforge.h"
#include "support/fake_game.h"
#include "support/fake_github.h"
#include "support/fake_tukui.h"
#include "support/fake_wago.h"
#include "support/fakesites.h"
#include "support/live_program.h"
#include "support/sandbox.h"

namespace quorvane::testkit {
namespace {

using core::Json;
using core::Value;

constexpr const char* kWoWI = "api.mmoui.com";

// Holds one set of fake sites, a game folder and the program under test. SetUp prepares healthy
// sites and the settings file; a test may then break a site, calls Start, and talks to the program
// through Call. Sites can also be changed while the program runs, since the fakes stay reachable
// as members.
class FindingTest : public Sandbox {
 protected:
  void SetUp() override {
    // The sandbox comes first, because Path and Write are used below.
    Sandbox::SetUp();
    // The fakes of the separate sites are built on this one, so it has to exist before them and
    // outlive them.
    fake = std::make_unique<FakeSites>();
    cf = std::make_unique<FakeCurseForge>(*fake);
    wago = std::make_unique<FakeWago>(*fake);
    tukui = std::make_unique<FakeTukui>(*fake);
    gh = std::make_unique<FakeGitHub>(*fake);
    game = std::make_unique<FakeGame>(Path("World of Warcraft"));
    game->BuildInfo({{"wow", "11.0.5.57689"}});
    game->Client("_retail_");
    game->AddOns("_retail_");
    // Written before the program starts, into the same data folder that Start hands to it.
    Write("data/settings.json", Json{{"wowRoot", game->Root().string()}}.dump());

    // WoWInterface has no fake class of its own here; its answers are recorded files served on
    // fixed routes.
    fake->Route(kWoWI, "/v3/game/WOW/filelist.json", FakeSites::Fixture("wowi/catalogue.json"));
    fake->Route(kWoWI, "/v3/game/WOW/categorylist.json", FakeSites::Fixture("wowi/categories.json"));
    fake->Route(kWoWI, "/v3/game/WOW/filedetails/24871.json", FakeSites::Fixture("wowi/details-24871.json"));
    // This category is later expected to join WoWInterface's 19, while 1002 below is expected to
    // stand alone.
    cf->AddCategory({.id = 1018, .name = "Action Bars"});
    cf->AddCategory({.id = 1002, .name = "Auction & Economy"});
    // The name Raid Alerts is also in the GitHub catalogue below and is expected from WoWInterface
    // as project 30001. The tests rely on this to see one addon merged from three sites.
    cf->Add({.id = 345678,
             .name = "Raid Alerts",
             .slug = "raid-alerts",
             .summary = "Warnings for raids",
             .downloads = 90000,
             .categories = {1018},
             .files = {{.id = 7301234, .displayName = "v4.0.1", .types = {517}}}});
    cf->Add({.id = 345679,
             .name = "Auction Sniper",
             .slug = "auction-sniper",
             .categories = {1002},
             .files = {{.id = 7301235, .types = {517}}}});
    // The search results give this project's id in lower case, quill/raidalerts.
    gh->SetCatalogue({{.fullName = "quill/RaidAlerts", .name = "Raid Alerts", .flavors = "mainline"}});
  }
  void TearDown() override {
    // The program ends first, while the sites it asks still exist. The separate fakes follow, and
    // the shared one they were built on goes last.
    prog.reset();
    gh.reset();
    tukui.reset();
    wago.reset();
    cf.reset();
    fake.reset();
    Sandbox::TearDown();
  }

  // Kept out of SetUp so that a test can make sites fail before the program runs. It returns void
  // because the ASSERT macros need that.
  void Start() {
    prog = std::make_unique<LiveProgram>(Path("data"), Path("home"), fake->Env());
    ASSERT_TRUE(prog->Started());
    // The keys of the two sites that want one.
    auto [status, state] =
        Call("POST", "/api/settings", Json{{"keys", {{"curseforge", "TEST-KEY"}, {"wago", "TEST-KEY"}}}});
    ASSERT_EQ(status, 200) << state.dump();
  }
  std::pair<int, Value> Call(const std::string& method, const std::string& path, const Json& body = Json::object()) {
    return prog->Call(method, path, body);
  }
  // Gives a pointer into items, or null when no item has the name. The pointer is valid only while
  // the answer it came from is alive.
  static const Value* ItemNamed(const Value& items, const std::string& name) {
    for (const auto& i : items) {
      if (i["name"] == name) return &i;
    }
    return nullptr;
  }
  // Writes each source as "site:id" in the order of the answer, so comparing the list also checks
  // the order unless a test sorts it first.
  static std::vector<std::string> SourcesOf(const Value& item) {
    std::vector<std::string> out;
    for (const auto& s : item["sources"])
      out.push_back(s["source"].get<std::string>() + ":" + s["id"].get<std::string>());
    return out;
  }
  static std::vector<std::string> Keys(const Value& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
  }

  // Members are destroyed in reverse order, so the program would still go before the sites if
  // TearDown did not run.
  std::unique_ptr<FakeSites> fake;
  std::unique_ptr<FakeCurseForge> cf;
  std::unique_ptr<FakeWago> wago;
  std::unique_ptr<FakeTukui> tukui;
  std::unique_ptr<FakeGitHub> gh;
  std::unique_ptr<FakeGame> game;
  std::unique_ptr<LiveProgram> prog;
};

TEST_F(FindingTest, SearchMergesTheSitesAndNamesTheOnesThatFailed) {
  // Wago answers with a web page, Tukui with garbage.
  wago->Fail(Reply{.status = 200, .body = "<!DOCTYPE html><html><body>Maintenance</body></html>", .type = "text/html"});
  // This text breaks off inside a list, so it fails as JSON, whereas Wago's page arrives with
  // status 200 and has to be recognised by its content.
  tukui->Fail(Reply{.body = "{\"not\": [a list"});
  Start();

  auto [status, r] = Call("GET", "/api/search?q=raid%20alerts");
  ASSERT_EQ(status, 200) << r.dump();
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"errors", "hidden", "items", "keyErrors", "skipped"}));
  const Value* merged = ItemNamed(r["items"], "Raid Alerts");
  ASSERT_TRUE(merged) << r.dump();
  std::vector<std::string> sources = SourcesOf(*merged);
  // Sorts a copy, because only the set of sources matters here; the order is checked on the answer
  // itself below.
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (std::vector<std::string>{"curseforge:345678", "github:quill/raidalerts", "wowi:30001"}));
  EXPECT_EQ((*merged)["sources"][0]["source"], "curseforge");  // the user's site order
  EXPECT_EQ((*merged)["downloads"], 90000);
  EXPECT_EQ(Keys(r["errors"]), (std::vector<std::string>{"tukui", "wago"}));
  // The wording is left open, but each failed site must give some reason.
  for (const auto& [site, text] : r["errors"].items()) EXPECT_FALSE(text.get<std::string>().empty()) << site;
  EXPECT_EQ(r["skipped"], Value::object());

  // CurseForge down now: its failure joins the others', the rest is still there.
  cf->Override(Reply{.status = 500, .body = "oops"});
  auto [status2, r2] = Call("GET", "/api/search?q=raid%20alerts");
  ASSERT_EQ(status2, 200);
  EXPECT_EQ(Keys(r2["errors"]), (std::vector<std::string>{"curseforge", "tukui", "wago"}));
  ASSERT_TRUE(ItemNamed(r2["items"], "Raid Alerts"));
  // Three sources less CurseForge leaves GitHub and WoWInterface, so the failure removes one
  // source and not the whole item.
  EXPECT_EQ(SourcesOf(*ItemNamed(r2["items"], "Raid Alerts")).size(), 2u);

  // A WoWInterface page address asks for that project only.
  auto [status3, page] = Call("GET", "/api/search?q=https%3A%2F%2Fwww.wowinterface.com%2Fdownloads%2Finfo30003-X.html");
  ASSERT_EQ(status3, 200);
  ASSERT_EQ(page["items"].size(), 1u) << page.dump();
  EXPECT_EQ(SourcesOf(page["items"][0]), std::vector<std::string>{"wowi:30003"});
  // The other sites still fail at this point, so an empty list shows that they were not asked.
  EXPECT_EQ(page["errors"], Value::object());

  auto [status4, empty] = Call("GET", "/api/search?q=%20");
  EXPECT_EQ(status4, 200);
  // Comparing the whole text fixes the shape of an empty answer: each member is present, as an
  // empty list or object and not as null. The failing sites are absent here too, so a blank query
  // asks none of them.
  EXPECT_EQ(core::DumpJSON(Json(empty)), R"({"errors":{},"hidden":0,"items":[],"keyErrors":[],"skipped":{}})");
}

TEST_F(FindingTest, CatalogueCategoriesPagesAndDescriptions) {
  Start();
  auto [s0, state] = Call("GET", "/api/state");
  std::vector<std::string> catalogs;
  // Each catalogue becomes one line of its id and its sort names, which makes the order of both
  // part of the check.
  for (const auto& c : state["catalogs"]) catalogs.push_back(c["id"].get<std::string>() + " " + c["sorts"].dump());
  EXPECT_EQ(catalogs, (std::vector<std::string>{R"(curseforge ["popular","trending","new","updated"])",
                                                R"(wowi ["popular","trending","liked","new","updated"])"}));

  auto [s1, cats] = Call("GET", "/api/categories?source=curseforge,wowi");
  ASSERT_EQ(s1, 200) << cats.dump();
  std::vector<std::string> ids;
  for (const auto& c : cats["categories"]) ids.push_back(c["id"]);
  // A category known to both sites has one id, made of the two site ids joined by a plus.
  EXPECT_NE(std::find(ids.begin(), ids.end(), "curseforge:1018+wowi:19"), ids.end()) << cats.dump();
  EXPECT_NE(std::find(ids.begin(), ids.end(), "curseforge:1002"), ids.end())
      << cats.dump();  // no match on WoWInterface
  EXPECT_NE(std::find(ids.begin(), ids.end(), "wowi:53"), ids.end()) << cats.dump();
  EXPECT_FALSE(cats.contains("sites"));

  // The plus inside the category id is sent as %2B, since a bare plus in a query means a space.
  const std::string browse = "/api/browse?source=curseforge,wowi&sort=popular&category=curseforge:1018%2Bwowi:19";
  auto [s2, page] = Call("GET", browse);
  ASSERT_EQ(s2, 200) << page.dump();
  std::vector<std::string> names;
  for (const auto& i : page["items"]) names.push_back(i["name"]);
  // Turns of the two sites (WoWInterface's subcategories too); its Raid Alerts joins CurseForge's.
  EXPECT_EQ(names, (std::vector<std::string>{"Raid Alerts", "Hotkey Halo & Friends", "Raid Alerts Classic",
                                             "Тактическая карта"}));
  EXPECT_EQ(SourcesOf(page["items"][0]), (std::vector<std::string>{"curseforge:345678", "wowi:30001"}));
  // One project was taken from CurseForge and four from WoWInterface. These five make four items,
  // because Raid Alerts is in both.
  EXPECT_EQ(page["cursor"], "curseforge:1,wowi:4");
  EXPECT_EQ(page["more"], false);

  // The same page again within five minutes asks no site.
  const int before = fake->Total();
  auto [s3, again] = Call("GET", browse);
  EXPECT_EQ(again, page);
  // An equal page alone would not prove that it was remembered; the unchanged request count does.
  EXPECT_EQ(fake->Total(), before);

  auto [s4, details] = Call("GET", "/api/details?source=wowi&id=24871");
  ASSERT_EQ(s4, 200) << details.dump();
  EXPECT_TRUE(details["description"].get<std::string>().starts_with("Hotkey Halo highlights")) << details.dump();
  EXPECT_EQ(details["screenshots"].size(), 3u);  // two of the list, one of the text (its badge left out)
  auto [s5, bad] = Call("GET", "/api/details?source=nope&id=1");
  EXPECT_EQ(s5, 400);
  EXPECT_EQ(bad["error"], "неизвестный источник \"nope\"");
  auto [s6, no_common] = Call("GET", "/api/browse?source=");
  EXPECT_EQ(s6, 400);
  EXPECT_EQ(no_common["error"], "не выбран сайт каталога");
}

TEST_F(FindingTest, LinksResolveToWhatTheyWouldInstall) {
  Start();
  // The page address is escaped twice, once inside the quorvane link and once more as a parameter
  // of this request: %253A becomes %3A and then a colon.
  auto [s1, byPage] = Call("GET",
                           "/api/resolve?link=quorvane%3A%2F%2Finstall%3Furl%3Dhttps%253A%252F%252Fwww.wowinterface.com"
                           "%252Fdownloads%252Finfo30001-RaidAlerts.html");
  ASSERT_EQ(s1, 200) << byPage.dump();
  // The site and the id are worked out from the address, here 30001 from
  // "info30001-RaidAlerts.html".
  EXPECT_EQ(byPage["link"], (Value{{"source", "wowi"}, {"id", "30001"}}));
  // A WoWInterface link yields that one source, although the same addon is on other sites.
  EXPECT_EQ(SourcesOf(byPage["item"]), std::vector<std::string>{"wowi:30001"});
  EXPECT_FALSE(byPage.contains("error"));

  // A CurseForge project brings the same addon on the other sites along.
  auto [s2, byID] = Call("GET", "/api/resolve?link=quorvane%3A%2F%2Finstall%3Fsource%3Dcurseforge%26id%3D345678");
  ASSERT_EQ(s2, 200) << byID.dump();
  std::vector<std::string> sources = SourcesOf(byID["item"]);
  // The list is not sorted first, so the site named in the link is also checked to come first.
  EXPECT_EQ(sources, (std::vector<std::string>{"curseforge:345678", "github:quill/raidalerts", "wowi:30001"}));

  auto [s3, missing] = Call("GET", "/api/resolve?link=quorvane%3A%2F%2Finstall%3Fsource%3Dwowi%26id%3D42");
  // The link itself is well formed, so a project that is not found is reported in the body with
  // status 200. Text that is no Quorvane link gets 400 below.
  EXPECT_EQ(s3, 200);
  EXPECT_EQ(core::DumpJSON(Json(missing)),
            R"({"error":"проект не найден на WoWInterface","link":{"id":"42","source":"wowi"}})");
  auto [s4, bad] = Call("GET", "/api/resolve?link=https%3A%2F%2Fexample.com");
  EXPECT_EQ(s4, 400);
  EXPECT_EQ(bad["error"], "это не ссылка Quorvane");
}

}  // namespace
}  // namespace quorvane::testkit
