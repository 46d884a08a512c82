/*
 * Runs the WoWInterface adapter against fake HTTP sites, with a fake clock deciding how old its
 * lists are. The adapter loads one large file list on first use and answers look-ups, searches,
 * browsing and folder matching from it, while Latest asks the site for a single project. The list
 * lives in memory and as a disk copy in the sandbox's cache, so a test that needs a new answer
 * builds another adapter and removes the copy or moves the clock. Building a second adapter on the
 * same client stands for a restart: memory is empty and the disk copy remains. Small helpers write
 * list entries as raw JSON, so that malformed fields can be served too.
 */
#include "source/wowi/wowi.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "core/context.h"
#include "core/json.h"
#include "source/http/http.h"
#include "support/fakesites.h"
#include "support/flavors.h"
#include "support/sandbox.h"
#include "wow/flavor.h"

namespace quorvane::source {
namespace {

using namespace std::chrono_literals;
using testkit::FakeSites;
using testkit::Reply;

const std::string kAPI = "api.mmoui.com";
const std::string kList = "/v3/game/WOW/filelist.json";
const std::string kCats = "/v3/game/WOW/categorylist.json";
std::string detailsPath(const std::string& id) { return "/v3/game/WOW/filedetails/" + id + ".json"; }

// Counts from the Unix epoch, as the site's dates do: 1793564625000 is 1 November 2026, 20:23:45
// UTC.
core::Time millis(std::int64_t ms) { return core::Time(std::chrono::milliseconds(ms)); }

// The time zone of this process, changed for one test.
class ZoneGuard {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. The
  // zone belongs to the whole process, so no other thread should be working with local times while
  // a guard is alive.
  explicit ZoneGuard(const char* tz) {
    if (const char* old = getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  // A variable that was not set is removed again and not set to an empty text, because an empty TZ
  // does not mean the same as none. tzset makes the C library read the change.
  ~ZoneGuard() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// One list entry in the site's shape.
std::string entry(const std::string& uid, const std::string& more = "") {
  // Doubled braces are literal ones, so entry("7") gives {"UID": "7", "UIName": "Addon 7",
  // "UIDir": ["Dir7"]}. The extra members are added raw at the end, and one of them may repeat a
  // key that is already there.
  return fmt::format(R"({{"UID": "{}", "UIName": "Addon {}", "UIDir": ["Dir{}"]{}{}}})", uid, uid, uid,
                     more.empty() ? "" : ", ", more);
}
std::string list(const std::vector<std::string>& entries) {
  std::string out = "[";
  // The separator goes in front of every entry but the first, so an empty vector gives "[]".
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? ",\n" : "") + entries[i];
  return out + "]";
}

// Each test gets an empty cache directory, and its adapter has loaded nothing yet: routes set
// after SetUp still count, because the list is fetched on first use.
class WoWInterfaceTest : public testkit::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    clock.Set(core::SystemClock().Now());  // the disk copies are dated by the real clock
    fake = std::make_unique<FakeSites>();
    fake->Install();
    client = std::make_unique<Client>(Path("cache"), "Quorvane/test", clock);
    site = std::make_unique<WoWInterface>(*client, clock);
  }
  void TearDown() override {
    // The adapter goes before the client it was given, and the sandbox that holds the cache goes
    // last.
    site.reset();
    client.reset();
    fake.reset();
    Sandbox::TearDown();
  }

  void serveCatalogue() {
    fake->Route(kAPI, kList, FakeSites::Fixture("wowi/catalogue.json"));
    fake->Route(kAPI, kCats, FakeSites::Fixture("wowi/categories.json"));
  }
  void serveList(const std::string& body) { fake->Route(kAPI, kList, Reply{.body = body}); }

  // Keeps the order of the results, so comparing the ids also checks the ranking.
  static std::vector<std::string> ids(const std::vector<Addon>& addons) {
    std::vector<std::string> out;
    for (const auto& a : addons) out.push_back(a.ID);
    return out;
  }

  core::Context bg = core::Context::Background();
  // Shared by the client and the adapters, which read it as they work: moving it ages the lists of
  // adapters that already exist.
  testkit::FakeClock clock;
  std::unique_ptr<FakeSites> fake;
  std::unique_ptr<Client> client;
  std::unique_ptr<WoWInterface> site;
};

// Optional abilities are found by casting. This source needs no key, so Ready is true from the
// start and the cast to KeyChecker must fail.
TEST_F(WoWInterfaceTest, TheManagersFactoryGivesTheWholeAdapter) {
  std::shared_ptr<Source> s = NewWoWInterface(*client, clock);
  EXPECT_EQ(s->ID(), "wowi");
  EXPECT_EQ(s->Name(), "WoWInterface");
  EXPECT_EQ(s->Ready(), std::make_pair(true, std::string()));
  EXPECT_NE(std::dynamic_pointer_cast<Describer>(s), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<FolderMatcher>(s), nullptr);
  auto browser = std::dynamic_pointer_cast<Browser>(s);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->Sorts(), (std::vector<std::string>{"popular", "trending", "liked", "new", "updated"}));
  EXPECT_EQ(std::dynamic_pointer_cast<BatchSource>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<KeyChecker>(s), nullptr);
}

TEST_F(WoWInterfaceTest, ProjectsAsTheListShowsThem) {
  serveCatalogue();
  auto a = site->Lookup(bg, "24871", testkit::FlavorByID("retail"));
  ASSERT_TRUE(a);
  // The page address is built from the id and the name with its blanks and "&" dropped: "Hotkey
  // Halo & Friends" ends as "info24871-HotkeyHaloFriends.html".
  EXPECT_EQ(*a, (Addon{.Source = "wowi",
                       .ID = "24871",
                       .Name = "Hotkey Halo & Friends",
                       .Author = "Brindlewick",
                       .URL = "https://www.wowinterface.com/downloads/info24871-HotkeyHaloFriends.html",
                       .Thumb = "https://cdn-wow.mmoui.com/preview/tiny/pvw77123.jpg",
                       .Downloads = 48213,
                       .Likes = 92,
                       .Updated = millis(1793564625000),
                       .Version = "v2.8.3",
                       .Compat = "yes",
                       .Folders = {"HotkeyHalo", "HotkeyHalo_Config"}}));
  EXPECT_TRUE(site->Lookup(bg, "777", testkit::FlavorByID("retail")).error().Is(ErrNotFound));
  // Counts every path of the host, so the second look-up must be answered from the loaded list,
  // and neither look-up may ask for a project's details.
  EXPECT_EQ(fake->Count(kAPI), 1);
}

TEST_F(WoWInterfaceTest, CountersInAnyNumberForm) {
  // A counter may be a number or a text holding one, and the fraction is cut off: "1234.9" gives
  // 1234. Anything else is 0, including "12abc", which is not read as 12. 18446744073709551615
  // does not fit a signed 64-bit integer and must give 0, not a negative count.
  struct Case {
    const char* raw;
    std::int64_t want;
  } cases[] = {
      {R"("1234")", 1234}, {"1234.0", 1234},
      {"null", 0},         {R"("1234.9")", 1234},
      {"1234", 1234},      {R"("")", 0},
      {R"("null")", 0},    {R"("12abc")", 0},
      {"true", 0},         {"1e3", 1000},
      {R"(["7"])", 0},     {R"({"n": 7})", 0},
      {R"("0x1F")", 0},    {"18446744073709551615", 0},
      {"9.9e99", 0},
  };
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const char* v = cases[i].raw;
    // The same raw value goes into both counters, so one entry checks downloads and likes alike.
    // Ids start at 1 to match the look-ups below.
    entries.push_back(
        entry(std::to_string(i + 1), fmt::format(R"("UIDownloadTotal": {0}, "UIFavoriteTotal": {0})", v)));
  }
  serveList(list(entries));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto a = site->Lookup(bg, std::to_string(i + 1), testkit::FlavorByID("retail"));
    ASSERT_TRUE(a) << cases[i].raw;
    EXPECT_EQ(a->Downloads, cases[i].want) << cases[i].raw;
    EXPECT_EQ(a->Likes, cases[i].want) << cases[i].raw;
  }
}

TEST_F(WoWInterfaceTest, OddMembersAndFieldsDoNotSpoilTheList) {
  // Three of the seven members are not objects at all, and the others have a broken field, a
  // missing id or a repeated key. Each costs only itself. Entry "3" holds UIDir twice, once from
  // the helper and once from its extra members, and the later one is expected to win.
  serveList(list({
      "42",
      "null",
      R"("text")",
      // A date as a text, fields of other types, pictures that are null.
      entry("1", R"("UIDate": "1793564625000", "UIAuthorName": 5, "UIIMG_Thumbs": null, "UIIMGs": null,
                    "UICompatibility": null, "UIVersion": ["1"])"),
      R"({"UID": "2", "UIDir": "NotAList", "UIDate": null})",
      R"({"UIName": "no id", "UIDir": ["Orphan"]})",
      entry("3", R"("UIDir": ["Same", "SAME", 7], "UIIMG_Thumbs": [null, "https://x.test/t.jpg"])"),
  }));
  const auto& retail = testkit::FlavorByID("retail");
  auto one = site->Lookup(bg, "1", retail);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Updated, millis(1793564625000));
  EXPECT_EQ(one->Author, "");
  EXPECT_EQ(one->Version, "");
  EXPECT_EQ(one->Thumb, "");
  EXPECT_EQ(one->Compat, "unknown");
  EXPECT_EQ(one->CompatNote, "совместимость на сайте не указана");

  auto two = site->Lookup(bg, "2", retail);
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->Folders.empty());
  EXPECT_EQ(two->Updated, core::ZeroTime());  // no date is no date, not 1970

  // A folder named twice (in any case) by one project matches it once; a non-text is passed over;
  // a thumbnail that is not a text keeps its place.
  auto three = site->Lookup(bg, "3", retail);
  ASSERT_TRUE(three);
  // Both spellings stay in the record, but the single installed folder "same" satisfies them both,
  // so the project counts as complete in the match below.
  EXPECT_EQ(three->Folders, (std::vector<std::string>{"Same", "SAME"}));
  EXPECT_EQ(three->Thumb, "");
  auto matched = site->MatchFolders(bg, {"same"}, retail);
  ASSERT_TRUE(matched.ok()) << matched.error().text();
  ASSERT_EQ(matched->size(), 1u);
  EXPECT_EQ(matched->at("same").ID, "3");

  // A project without an id is of no use.
  matched = site->MatchFolders(bg, {"Orphan"}, retail);
  ASSERT_TRUE(matched.ok());
  EXPECT_TRUE(matched->empty());
  // An empty id must not find the entry that has none.
  EXPECT_FALSE(site->Lookup(bg, "", retail));
}

TEST_F(WoWInterfaceTest, AnAnswerThatIsNoListIsRefused) {
  // Several of these begin with a proper entry and go wrong only afterwards, with a trailing
  // comma, a missing comma, a wrong bracket or a second value after the list. A reader that
  // stopped at the first good entry would accept them.
  const char* bodies[] = {
      R"({"ERROR":"No AddOn found."})",
      R"("filelist")",
      "",
      "[",
      R"([{"UID": "1"},])",
      R"([{"UID": "1"} {"UID": "2"}])",
      R"([{"UID": "1"}] [])",
      R"([{"UID": "1", "UIName": "unterminated}])",
      R"([{"UID": "1"]])",
      R"([{"UID": "1"}, 1 2])",
      "<html>busy</html>",
  };
  for (const char* body : bodies) {
    // With the disk copy gone and a new adapter on each round, the served body is the only list
    // there could be.
    std::filesystem::remove(Path("cache/wowi-filelist.json"));
    serveList(body);
    WoWInterface fresh(*client, clock);
    auto got = fresh.Search(bg, "addon", testkit::FlavorByID("retail"));
    ASSERT_FALSE(got.ok()) << body;
    EXPECT_TRUE(got.error().text().starts_with("WoWInterface вернул непонятный список: ")) << got.error().text();
    // The prefix alone is not enough; a reason has to follow it.
    EXPECT_GT(got.error().text().size(), std::string_view("WoWInterface вернул непонятный список: ").size());
  }
  // The empty list is a list.
  std::filesystem::remove(Path("cache/wowi-filelist.json"));
  serveList(" [ ] \n");
  WoWInterface fresh(*client, clock);
  auto got = fresh.Search(bg, "addon", testkit::FlavorByID("retail"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_TRUE(got->empty());

  // A byte that is not UTF-8 costs its text a replacement character, not the whole list.
  std::filesystem::remove(Path("cache/wowi-filelist.json"));
  // The literal is split after \xff because a hex escape takes every hex digit that follows, and
  // "Add" would be read as part of it.
  serveList(
      "[{\"UID\": \"7\", \"UIName\": \"Raid\xff"
      "Addon\", \"UIDir\": [\"Raid\"]}]");
  WoWInterface lenient(*client, clock);
  got = lenient.Search(bg, "addon", testkit::FlavorByID("retail"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The text around the bad byte
  // must survive on both sides.
  EXPECT_EQ(got->front().Name,
            "Raid\xEF\xBF\xBD"
            "Addon");
}

TEST_F(WoWInterfaceTest, ListsAreKeptInMemoryAndOnDiskForTheirAges) {
  serveCatalogue();
  const auto& retail = testkit::FlavorByID("retail");
  ASSERT_TRUE(site->Search(bg, "raid", retail).ok());
  ASSERT_TRUE(site->MatchFolders(bg, {"HotkeyHalo"}, retail).ok());
  clock.Advance(1h + 59min);
  // One hour and 59 minutes is still under the two-hour limit, so three different calls share a
  // single request.
  ASSERT_TRUE(site->Lookup(bg, "30001", retail));
  EXPECT_EQ(fake->Count(kAPI, kList), 1);

  // After a restart the disk copy serves while it is young.
  WoWInterface restarted(*client, clock);
  ASSERT_TRUE(restarted.Lookup(bg, "30001", retail));
  EXPECT_EQ(fake->Count(kAPI, kList), 1);

  // Two hours on, memory and disk are both too old: one request.
  clock.Advance(2min);
  // The clock now stands at 2h01 from the first load, and the disk copy is as old as the list in
  // memory.
  ASSERT_TRUE(site->Search(bg, "raid", retail).ok());
  EXPECT_EQ(fake->Count(kAPI, kList), 2);

  // An old disk copy still serves when the site cannot be reached.
  clock.Advance(3h);
  fake->SetDown(kAPI);
  // A new adapter has no list in memory, so its answer can come only from the disk copy, here
  // three hours old. Age decides whether to ask the site first, not whether the copy may be used
  // at all.
  WoWInterface offline(*client, clock);
  auto a = offline.Lookup(bg, "30001", retail);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Name, "Raid Alerts");
  fake->SetDown(kAPI, false);

  // Categories live for a day.
  fake->ResetCounts();
  // Only requests for the category list are counted from here on; the file list may well be loaded
  // again as the day passes.
  ASSERT_TRUE(site->Categories(bg, retail).ok());
  clock.Advance(23h);
  ASSERT_TRUE(site->Categories(bg, retail).ok());
  EXPECT_EQ(fake->Count(kAPI, kCats), 1);
  // 23 hours and 61 minutes make 24h01, just past the limit of a day.
  clock.Advance(61min);
  ASSERT_TRUE(site->Categories(bg, retail).ok());
  EXPECT_EQ(fake->Count(kAPI, kCats), 2);
}

TEST_F(WoWInterfaceTest, AFailedReloadLeavesTheLoadedListInUse) {
  serveCatalogue();
  const auto& retail = testkit::FlavorByID("retail");
  ASSERT_TRUE(site->Lookup(bg, "30001", retail));
  clock.Advance(2h + 1min);
  // The site now answers with status 200 and valid JSON that is no list. The failure shows only on
  // reading, after the request itself has succeeded.
  serveList(R"({"ERROR": "maintenance"})");

  auto hits = site->Search(bg, "raid alerts", retail);
  ASSERT_TRUE(hits.ok()) << hits.error().text();
  EXPECT_EQ(hits->size(), 3u);
  // The first load and the failed reload make two. The search was answered from the list in
  // memory, although that is past its age.
  EXPECT_EQ(fake->Count(kAPI, kList), 2);

  // The broken answer never took the place of the list on disk: a restart still has it.
  WoWInterface restarted(*client, clock);
  auto got = restarted.MatchFolders(bg, {"HotkeyHalo"}, retail);
  ASSERT_TRUE(got.ok()) << got.error().text();
  // The restarted adapter finds its disk copy too old, asks a third time, gets the broken answer
  // again and goes back to the copy. Had the broken answer been saved, the match above would have
  // failed.
  EXPECT_EQ(fake->Count(kAPI, kList), 3);

  // Without any list the broken answer is the error.
  std::filesystem::remove(Path("cache/wowi-filelist.json"));
  WoWInterface bare(*client, clock);
  auto none = bare.MatchFolders(bg, {"HotkeyHalo"}, retail);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(),
            "WoWInterface вернул непонятный список: json: cannot read an object as a list of files");
}

TEST_F(WoWInterfaceTest, ASiteThatCannotBeReachedIsAnErrorOfTheList) {
  // Each case sets up its own failure when the loop reaches it, not when the table is built.
  // Otherwise the last one would decide for all three.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string prefix;
  } cases[] = {
      {"refused", [&] { fake->SetDown(kAPI); }, "нет связи с api.mmoui.com: "},
      {"times out", [&] { fake->Route(kAPI, kList, Reply{.body = "[]", .latency = 3s}); },
       "нет связи с api.mmoui.com: "},
      {"fails", [&] { fake->Route(kAPI, kList, Reply{.status = 503, .body = "busy"}); }, "api.mmoui.com ответил 503"},
  };
  const auto& retail = testkit::FlavorByID("retail");
  for (const auto& c : cases) {
    c.arrange();
    // Only the slow site needs the short limit; the others must not depend on a busy machine.
    client->Timeout = std::string_view(c.name) == "times out" ? 300ms : 30s;
    WoWInterface s(*client, clock);
    auto search = s.Search(bg, "raid", retail);
    ASSERT_FALSE(search.ok()) << c.name;
    EXPECT_TRUE(search.error().text().starts_with(c.prefix)) << c.name << ": " << search.error().text();
    EXPECT_FALSE(s.MatchFolders(bg, {"RaidAlerts-Core"}, retail).ok()) << c.name;
    EXPECT_FALSE(s.Browse(bg, {}, retail).ok()) << c.name;
    // Categories fails as well, because its counts are made from the file list.
    EXPECT_FALSE(s.Categories(bg, retail).ok()) << c.name;
    // A look-up names the site's failure, never "no such project".
    auto looked = s.Lookup(bg, "30001", retail);
    EXPECT_TRUE(looked.error().text().starts_with(c.prefix)) << c.name << ": " << looked.error().text();
    // Undoes the first case, so that the next ones meet a reachable site with their own route.
    fake->SetDown(kAPI, false);
  }
}

TEST_F(WoWInterfaceTest, FirstUseFromManyThreadsLoadsOnce) {
  // The delay keeps the first load open while the other threads arrive, so they must wait for it
  // and not start loads of their own.
  fake->Route(kAPI, kList, Reply{.body = FakeSites::Fixture("wowi/catalogue.json").body, .latency = 300ms});
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto m = site->MatchFolders(bg, {"RaidAlerts-Core", "RaidAlerts-GUI"}, testkit::FlavorByID("retail"));
      // The threads only raise an atomic counter, and the checks are made on the test's thread.
      // The size is tested first because at() throws on a missing folder.
      if (m.ok() && m->size() == 2 && m->at("RaidAlerts-GUI").ID == "30001") ++found;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(found, 8);
  // Read after the joins, when no request can still be under way.
  EXPECT_EQ(fake->Count(kAPI, kList), 1);
}

TEST_F(WoWInterfaceTest, CompatibilityFromListedVersionsAndForTheNewEditionFromTheDate) {
  // The note shows a local date, so the zone is fixed; elsewhere 31.05.2026 could come out as
  // another day.
  ZoneGuard utc("UTC0");
  // The note names only the first three versions, which is why 11.0.5 is missing from the expected
  // texts even though it makes the entry suit retail.
  const std::string four =
      R"([{"version": "1.15.7"}, {"version": "4.4.2"}, {"version": "3.4.3"}, {"version": "11.0.5"}])";
  // For "forever" a date before the edition began gives "no" whatever versions are listed, and a
  // later date gives only "unknown". Date 0 means no date; read as 1970 it would wrongly give
  // "no". The last retail row is dated September 2020 and stays "unknown", since age does not
  // count against other editions.
  struct Case {
    const char* name;
    std::string compat;  // raw UICompatibility
    std::int64_t date;
    const char* flavor;
    const char* verdict;
    const char* note;
  } cases[] = {
      {"retail listed", four, 1779000000000, "retail", "yes", ""},
      {"classic era listed", four, 1779000000000, "classic_era", "yes", ""},
      {"mists not listed", four, 1779000000000, "mists", "unknown", "на сайте указано: 1.15.7, 4.4.2, 3.4.3"},
      {"nothing listed", "null", 1779000000000, "retail", "unknown", "совместимость на сайте не указана"},
      // 2026-05-31 12:00 UTC: before the new edition began.
      {"forever, old", four, 1780228800000, "forever", "no", "не обновлялся с 31.05.2026"},
      {"forever, old, nothing listed", "null", 1780228800000, "forever", "no", "не обновлялся с 31.05.2026"},
      // 2026-06-02: updated since.
      {"forever, updated since", four, 1780358400000, "forever", "unknown", "на сайте указано: 1.15.7, 4.4.2, 3.4.3"},
      {"forever, no date", "null", 0, "forever", "unknown", "совместимость на сайте не указана"},
      {"the date rule is the new edition's only", "null", 1600000000000, "retail", "unknown",
       "совместимость на сайте не указана"},
  };
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A null is written as it stands, so the member is there but holds no list.
    entries.push_back(entry(std::to_string(i + 1),
                            fmt::format(R"("UICompatibility": {}, "UIDate": {})", cases[i].compat, cases[i].date)));
  }
  serveList(list(entries));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto a = site->Lookup(bg, std::to_string(i + 1), testkit::FlavorByID(cases[i].flavor));
    ASSERT_TRUE(a) << cases[i].name;
    EXPECT_EQ(a->Compat, cases[i].verdict) << cases[i].name;
    EXPECT_EQ(a->CompatNote, cases[i].note) << cases[i].name;
  }
}

TEST_F(WoWInterfaceTest, TheDateOfTheNoteIsInLocalTime) {
  // 2026-05-31 20:00 UTC is already 1 June fourteen hours east, yet still before the edition began.
  serveList(list({entry("1", R"("UIDate": 1780257600000)")}));
  {
    // The sign in a POSIX zone is reversed: "XST-14" is fourteen hours ahead of UTC, so 20:00 on
    // 31 May reads 10:00 on 1 June. Only the date shown moves; the verdict still compares moments
    // in time.
    ZoneGuard east("XST-14");
    auto a = site->Lookup(bg, "1", testkit::FlavorByID("forever"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Compat, "no");
    EXPECT_EQ(a->CompatNote, "не обновлялся с 01.06.2026");
  }
  ZoneGuard west("XST+5");
  // "XST+5" is five hours behind UTC, which makes it 15:00 on 31 May. The same adapter answers
  // from the list it has already loaded, so the note must be written at each look-up and not once
  // at loading.
  EXPECT_EQ(site->Lookup(bg, "1", testkit::FlavorByID("forever"))->CompatNote, "не обновлялся с 31.05.2026");
}

TEST(WoWInterfaceFiles, BuiltForAnotherEdition) {
  // Only the part of the file name after the last occurrence of the version is searched for
  // edition words. In "MyAddon-1.4.2-classic.zip" that is "-classic.zip", foreign to retail; in
  // "Tools-1.0-classic-1.0.zip" it is just ".zip", which says nothing. A version that is empty or
  // not in the name gives no ground to refuse the file. Case is ignored for both the version and
  // the words.
  struct Case {
    const char* file;
    const char* version;
    const char* flavor;
    bool other;
  } cases[] = {
      {"MyAddon-1.4.2-classic.zip", "1.4.2", "retail", true},
      {"MyAddon-1.4.2.zip", "1.4.2", "retail", false},
      {"MyAddon-1.4.2-classic.zip", "1.4.2", "classic_era", false},
      {"MyAddon-1.4.2-Mainline.zip", "1.4.2", "retail", false},
      {"MyAddon-1.4.2-bcc.zip", "1.4.2", "mists", true},
      {"MyAddon-1.4.2-wrath.zip", "1.4.2", "retail", true},  // an edition without a flavor of its own
      {"MyAddon-1.4.2-nolib.zip", "1.4.2", "retail", false},
      {"Classic-Tools-1.4.2.zip", "1.4.2", "retail", false},  // only what follows the version counts
      {"Tools-1.0-classic-1.0.zip", "1.0", "retail", false},  // the last occurrence of the version
      {"MyAddon-V1.4.2-CLASSIC.zip", "v1.4.2", "retail", true},
      {"MyAddon-1.4.2-classic.zip", "1.4.3", "retail", false},
      {"MyAddon-1.4.2-classic.zip", "", "retail", false},
      {"MyAddon-1.4.2-classic-mainline.zip", "1.4.2", "retail", false},  // its own hint wins
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WoWInterface::builtForOtherFlavor(c.file, c.version, testkit::FlavorByID(c.flavor)), c.other)
        << c.file << " " << c.version << " " << c.flavor;
  }
}

TEST_F(WoWInterfaceTest, LatestFileOfAProject) {
  fake->Route(kAPI, detailsPath("24871"), FakeSites::Fixture("wowi/details-24871.json"));
  // Alpha is asked for, but the release is still labelled "stable".
  auto got = site->Latest(bg, "24871", testkit::FlavorByID("retail"), Channel::Alpha);
  ASSERT_FALSE(got.err) << got.err.text();
  // FileID is the file's date in milliseconds kept as text, so a new upload gets a new id even if
  // the version stays the same. The page address ends after the number here, unlike the one made
  // from the list.
  EXPECT_EQ(got.release,
            (Release{.Source = "wowi",
                     .ID = "24871",
                     .Name = "Hotkey Halo & Friends",
                     .URL = "https://www.wowinterface.com/downloads/info24871",
                     .Version = "v2.8.3",
                     .FileID = "1793564625000",
                     .FileName = "HotkeyHalo-v2.8.3.zip",
                     .Date = millis(1793564625000),
                     .Channel = "stable",
                     .Changelog = "[SIZE=5]v2.8.3[/SIZE]\r\n[list]\r\n[*]Fixed the halo on stance bars[/list]",
                     .DownloadURL = "https://cdn.wowinterface.com/downloads/getfile.php?id=24871&d=1793564625&minion",
                     .MD5 = "5168dc09918ef0fbd19dd81815fac020"}));
  // The file list is not needed for this.
  EXPECT_EQ(fake->Count(kAPI), 1);

  // A changelog of "None" in any case means there is none, and blanks at the ends are trimmed. The
  // limit is 20000 characters: the last text has 20002, is cut after the blank at position 20000,
  // loses that blank and gets "…", which leaves 19999 letters before it.
  struct Change {
    std::string raw;
    std::string want;
  } changes[] = {
      {"None", ""},
      {"  none \r\n", ""},
      {"", ""},
      {" fixed  ", "fixed"},
      {std::string(20000, 'x'), std::string(20000, 'x')},
      {std::string(19999, 'x') + " yz", std::string(19999, 'x') + "…"},
  };
  for (const auto& c : changes) {
    // Built as a JSON value and not as raw text, so that the line break in one changelog is
    // escaped properly.
    core::Json file = {{"UID", "5"},
                       {"UIVersion", "1"},
                       {"UIDate", "1700000000000"},
                       {"UIDownload", "https://cdn.wowinterface.com/downloads/getfile.php?id=5"},
                       {"UIChangeLog", c.raw}};
    core::Json body = core::Json::array();
    body.push_back(file);
    fake->Route(kAPI, detailsPath("5"), Reply{.body = body.dump()});
    auto r = site->Latest(bg, "5", testkit::FlavorByID("retail"), Channel::Stable);
    ASSERT_FALSE(r.err) << r.err.text();
    // The message takes only the first 20 characters, since two of the texts are about 20000 long.
    EXPECT_EQ(r.release.Changelog, c.want) << c.raw.substr(0, 20);
    EXPECT_EQ(r.release.FileID, "1700000000000");
    EXPECT_EQ(r.release.MD5, "");
  }
}

TEST_F(WoWInterfaceTest, LatestRefusals) {
  const std::string ok_file =
      R"({"UID": "7", "UIVersion": "1.4.2", "UIFileName": "MyAddon-1.4.2-classic.zip", "UIDate": 1,
          "UIDownload": "https://cdn.wowinterface.com/downloads/getfile.php?id=7"})";
  // A case without a reply must fail on the id alone, before anything is sent. ErrNotFound covers
  // a missing project and one with nothing to download, while ErrNoFile means there is a file but
  // it was built for another edition.
  struct Case {
    const char* name;
    std::string id;
    std::optional<Reply> reply;
    const char* flavor;
    const core::Sentinel* sentinel;
    std::string text;  // when there is no sentinel: the start of the error's text
  } cases[] = {
      {"not a number", "abc", std::nullopt, "retail", nullptr, R"(неверный ID WoWInterface: "abc")"},
      {"empty id", "", std::nullopt, "retail", nullptr, R"(неверный ID WoWInterface: "")"},
      {"a path", "7/../1", std::nullopt, "retail", nullptr, R"(неверный ID WoWInterface: "7/../1")"},
      {"404", "7", Reply{.status = 404, .body = "{}"}, "retail", &ErrNotFound, ""},
      {"site's not-found object", "7", Reply{.body = R"({"ERROR":"No AddOn found."})"}, "retail", &ErrNotFound, ""},
      {"empty list", "7", Reply{.body = "[]"}, "retail", &ErrNotFound, ""},
      {"no download", "7", Reply{.body = R"([{"UID": "7", "UIVersion": "1"}])"}, "retail", &ErrNotFound, ""},
      {"other edition", "7", Reply{.body = "[" + ok_file + "]"}, "retail", &ErrNoFile, ""},
      {"server error", "7", Reply{.status = 500, .body = "oops"}, "retail", nullptr, "api.mmoui.com ответил 500"},
  };
  for (const auto& c : cases) {
    // Reset on every round, so that the zero expected for refused ids is not spoilt by earlier
    // cases.
    fake->ResetCounts();
    if (c.reply) fake->Route(kAPI, detailsPath(c.id), *c.reply);
    auto got = site->Latest(bg, c.id, testkit::FlavorByID(c.flavor), Channel::Stable);
    ASSERT_TRUE(got.err) << c.name;
    if (c.sentinel) {
      EXPECT_TRUE(got.err.Is(*c.sentinel)) << c.name << ": " << got.err.text();
    } else {
      // Neither a malformed id nor a failing server may pass for a project that is gone.
      EXPECT_FALSE(got.err.Is(ErrNotFound)) << c.name;
      EXPECT_TRUE(got.err.text().starts_with(c.text)) << c.name << ": " << got.err.text();
    }
    if (!c.reply) {
      EXPECT_EQ(fake->Total(), 0) << c.name;
    }
  }
  // The same file suits the edition it was built for.
  fake->Route(kAPI, detailsPath("7"), Reply{.body = "[" + ok_file + "]"});
  // Only the flavor differs from the "other edition" case, which shows that the refusal there came
  // from the file name and not from the rest of the answer.
  EXPECT_FALSE(site->Latest(bg, "7", testkit::FlavorByID("classic_era"), Channel::Stable).err);
}

TEST_F(WoWInterfaceTest, DetailsJoinTheListsPicturesAndTheDescription) {
  serveCatalogue();
  fake->Route(kAPI, detailsPath("24871"), FakeSites::Fixture("wowi/details-24871.json"));
  auto d = site->Details(bg, "24871");
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_EQ(d->Description, "Hotkey Halo highlights the key you just pressed.\n\n• Retail and Classic\n• Stance bars");
  // The first two pictures come from the list and the third from the details. Where no small
  // version is known, the full picture serves as its own thumbnail.
  EXPECT_EQ(
      d->Screenshots,
      (std::vector<Shot>{
          {"https://cdn-wow.mmoui.com/preview/tiny/pvw77123.jpg", "https://cdn-wow.mmoui.com/preview/pvw77123.jpg"},
          {"https://cdn-wow.mmoui.com/preview/pvw77124.jpg", "https://cdn-wow.mmoui.com/preview/pvw77124.jpg"},
          {"https://cdn-wow.mmoui.com/preview/pvw77200.png", "https://cdn-wow.mmoui.com/preview/pvw77200.png"},
      }));

  // A failing site still leaves the list's pictures; a missing project does not.
  fake->Route(kAPI, detailsPath("24871"), Reply{.status = 502});
  d = site->Details(bg, "24871");
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_EQ(d->Description, "");
  // With the description out of reach, the two pictures from the list are still a useful answer,
  // so the 502 is not reported.
  EXPECT_EQ(d->Screenshots.size(), 2u);

  fake->Route(kAPI, detailsPath("24871"), Reply{.status = 404});
  // The list still has this project and its pictures, but a 404 is a definite answer and outranks
  // them.
  EXPECT_TRUE(site->Details(bg, "24871").error().Is(ErrNotFound));
  fake->Route(kAPI, detailsPath("30001"), Reply{.status = 502});
  d = site->Details(bg, "30001");  // no pictures in the list
  ASSERT_FALSE(d.ok());
  // Here nothing is left to show, so the site's own error is passed on in place of an empty
  // success.
  EXPECT_EQ(d.error().text(), "api.mmoui.com ответил 502");
  EXPECT_EQ(site->Details(bg, "x1").error().text(), R"(неверный ID WoWInterface: "x1")");

  // Without the list the description alone is given.
  WoWInterface without_list(*client, clock);
  // The earlier calls left a young copy on disk; without this step the new adapter would take its
  // list from there and the 500 would not matter.
  std::filesystem::remove(Path("cache/wowi-filelist.json"));
  fake->Route(kAPI, kList, Reply{.status = 500});
  fake->Route(kAPI, detailsPath("24871"), FakeSites::Fixture("wowi/details-24871.json"));
  d = without_list.Details(bg, "24871");
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_EQ(d->Screenshots.size(), 1u);
}

TEST_F(WoWInterfaceTest, FolderMatchingPrefersCompleteSuitableProjects) {
  serveCatalogue();
  // A project qualifies only if every folder it ships is installed; among those, suitability and
  // then downloads decide. With Core and GUI alone, 30002 also needs Sounds and drops out, so
  // 30001 is chosen. Once Sounds is there both are complete, and 30002 wins on downloads. Projects
  // known not to fit the edition are not chosen, while unknown ones are.
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    const char* flavor;
    std::map<std::string, std::string> want;  // folder -> project id
  } cases[] = {
      {"exactly the two folders",
       {"RaidAlerts-Core", "RaidAlerts-GUI"},
       "retail",
       {{"RaidAlerts-Core", "30001"}, {"RaidAlerts-GUI", "30001"}}},
      {"all three: the more popular complete one",
       {"RaidAlerts-Core", "RaidAlerts-GUI", "RaidAlerts-Sounds"},
       "retail",
       {{"RaidAlerts-Core", "30002"}, {"RaidAlerts-GUI", "30002"}, {"RaidAlerts-Sounds", "30002"}}},
      {"incomplete is never chosen", {"RaidAlerts-Core", "RaidAlerts-Sounds"}, "retail", {}},
      {"the suitable one for the edition",
       {"RaidAlerts-Core", "RaidAlerts-GUI"},
       "classic_era",
       {{"RaidAlerts-Core", "30003"}, {"RaidAlerts-GUI", "30003"}}},
      {"only unsuitable ones", {"RaidAlerts-Core", "RaidAlerts-GUI"}, "forever", {}},
      {"the caller's spelling",
       {"raidalerts-core", "RAIDALERTS-GUI", "HotkeyHalo"},
       "retail",
       {{"raidalerts-core", "30001"}, {"RAIDALERTS-GUI", "30001"}}},
      {"unknown compatibility still matches",
       {"HotkeyHalo", "HotkeyHalo_Config", "LibExampleDB-1.0", "Nothing"},
       "mists",
       {{"HotkeyHalo", "24871"}, {"HotkeyHalo_Config", "24871"}, {"LibExampleDB-1.0", "9034"}}},
      {"no folders", {}, "retail", {}},
  };
  for (const auto& c : cases) {
    auto got = site->MatchFolders(bg, c.folders, testkit::FlavorByID(c.flavor));
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
    std::map<std::string, std::string> ids;
    // The key is the folder as the caller wrote it, not as the project spells it, so results can
    // be joined with the caller's own names. Folders without a match have no entry.
    for (const auto& [folder, a] : *got) ids[folder] = a.ID;
    EXPECT_EQ(ids, c.want) << c.name;
  }
}

TEST_F(WoWInterfaceTest, SearchRanksSuitableThenScoreThenPopularity) {
  serveCatalogue();
  // Suitability outranks the score: for classic_era 30003 moves from last place to first with the
  // same query. Every word has to be found somewhere in the project, though not all in the same
  // field, so "raid nothing" finds nothing. A query of blanks gives an empty result and no error.
  struct Case {
    const char* query;
    const char* flavor;
    std::vector<std::string> want;
  } cases[] = {
      {"raid alerts", "retail", {"30001", "30002", "30003"}},
      {"raid alerts", "classic_era", {"30003", "30001", "30002"}},
      {"RAID", "retail", {"30002", "30001", "30003"}},  // equal scores: the more popular first
      {"sounds", "retail", {"30002"}},                  // a folder name
      {"brindlewick", "retail", {"24871"}},             // the author
      {"медведь", "retail", {"5100"}},                  // letters beyond ASCII, any case
      {"тактическая КАРТА", "retail", {"5100"}},
      {"HALO brindlewick", "retail", {"24871"}},  // one word in the name, one by the author
      {"raid nothing", "retail", {}},
      {"   ", "retail", {}},
  };
  for (const auto& c : cases) {
    auto got = site->Search(bg, c.query, testkit::FlavorByID(c.flavor));
    ASSERT_TRUE(got.ok()) << c.query << ": " << got.error().text();
    EXPECT_EQ(ids(*got), c.want) << c.query << " / " << c.flavor;
  }

  // At most 30 hits.
  std::vector<std::string> many;
  // 45 entries match "addon" by name, well over the limit, so the 30 below can only come from
  // cutting the result.
  for (int i = 1; i <= 45; ++i) many.push_back(entry(std::to_string(i)));
  serveList(list(many));
  WoWInterface big(*client, clock);
  // The catalogue saved by the earlier searches is still young; three hours on it is too old, and
  // the new adapter fetches the long list. Moving the clock after building the adapter is fine, as
  // nothing is loaded until the search.
  clock.Advance(3h);
  auto got = big.Search(bg, "addon", testkit::FlavorByID("retail"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 30u);
}

TEST_F(WoWInterfaceTest, BrowseSortsFiltersAndPages) {
  serveCatalogue();
  // Each category lists its own ancestors, and these are not followed further: 5100 appears under
  // 19 but not under 23, although 23 is the parent of 19. An unknown sort falls back to "popular"
  // and a negative page to the first, while an unknown category or a page past the end is simply
  // empty.
  struct Case {
    const char* name;
    BrowseQuery q;
    const char* flavor;
    std::vector<std::string> want;
  } cases[] = {
      {"popular", {.Sort = "popular"}, "retail", {"9034", "24871", "30002", "30001", "30003", "5100"}},
      {"unknown sort is popular", {.Sort = "whatever"}, "retail", {"9034", "24871", "30002", "30001", "30003", "5100"}},
      {"trending, ties by downloads",
       {.Sort = "trending"},
       "retail",
       {"30002", "30003", "30001", "9034", "24871", "5100"}},
      {"liked", {.Sort = "liked"}, "retail", {"30003", "24871", "30001", "30002", "9034", "5100"}},
      {"new", {.Sort = "new"}, "retail", {"30003", "30002", "30001", "24871", "9034", "5100"}},
      {"updated", {.Sort = "updated"}, "retail", {"24871", "5100", "30002", "30001", "30003", "9034"}},
      {"own category and its sub-categories", {.Category = "23"}, "retail", {"24871", "30002", "30001", "30003"}},
      {"a parent listed anywhere among the ancestors",
       {.Category = "19"},
       "retail",
       {"24871", "30001", "30003", "5100"}},
      {"unsuitable left out", {}, "forever", {"24871", "5100"}},
      {"unless all are asked for", {.All = true}, "forever", {"9034", "24871", "30002", "30001", "30003", "5100"}},
      {"page past the end", {.Page = 1}, "retail", {}},
      {"negative page", {.Page = -1}, "retail", {}},
      {"unknown category", {.Category = "999"}, "retail", {}},
  };
  for (const auto& c : cases) {
    auto got = site->Browse(bg, c.q, testkit::FlavorByID(c.flavor));
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
    EXPECT_EQ(ids(got->Addons), c.want) << c.name;
    // The catalogue has six projects at most to show, far below a page, so a further page must not
    // be promised.
    EXPECT_FALSE(got->More) << c.name;
  }
}

TEST_F(WoWInterfaceTest, PagesOfForty) {
  // 80 fills two pages exactly and must not announce a third; 85 leaves five projects on page 2.
  for (int total : {80, 85}) {
    std::vector<std::string> many;
    for (int i = 1; i <= total; ++i) {
      // Downloads fall as the id rises, so the popular order is the numeric one and page 1 must
      // begin with 41.
      many.push_back(entry(std::to_string(i), fmt::format(R"("UIDownloadTotal": "{}")", 1000 - i)));
    }
    // The clock stands still here, so on the second round the first list would still be young
    // enough to be used from disk.
    std::filesystem::remove(Path("cache/wowi-filelist.json"));
    serveList(list(many));
    WoWInterface s(*client, clock);
    // The last page number guards the arithmetic: 40 times 2^30 is beyond 32 bits and would wrap
    // to 0 there, showing the first page again in place of an empty one.
    struct Want {
      int page;
      std::size_t size;
      const char* first;
      bool more;
    } wants[] = {{0, 40, "1", true},
                 {1, 40, "41", total > 80},
                 {2, std::size_t(total - 80), "81", false},
                 {3, 0, "", false},
                 {1 << 30, 0, "", false}};
    for (const auto& w : wants) {
      auto got = s.Browse(bg, {.Page = w.page}, testkit::FlavorByID("retail"));
      ASSERT_TRUE(got.ok()) << got.error().text();
      ASSERT_EQ(got->Addons.size(), w.size) << total << " page " << w.page;
      // The front of an empty page must not be touched, and there is no first id to compare.
      if (w.size) {
        EXPECT_EQ(got->Addons.front().ID, w.first) << total << " page " << w.page;
      }
      EXPECT_EQ(got->More, w.more) << total << " page " << w.page;
    }
  }
}

TEST_F(WoWInterfaceTest, CategoriesCountSuitableProjectsUpTheTree) {
  serveCatalogue();
  auto got = site->Categories(bg, testkit::FlavorByID("retail"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  // Sorted by name without regard to case, which puts "buff bars" between "Action Bar Mods" and
  // "Libraries". A project counts in its own category and in the ancestors listed for it, so the
  // counts add up to 10 for only six projects.
  EXPECT_EQ(
      *got,
      (std::vector<Category>{
          {.ID = "19",
           .Name = "Action Bar Mods",
           .Parent = "23",
           .Icon = "https://www.wowinterface.com/images/icons/c19.gif",
           .Count = 4},
          {.ID = "88", .Name = "buff bars", .Parent = "19", .Count = 1},
          {.ID = "53", .Name = "Libraries", .Icon = "https://www.wowinterface.com/images/icons/c53.gif", .Count = 1},
          {.ID = "23", .Name = "UI Modifications", .Count = 4},
      }));
  got = site->Categories(bg, testkit::FlavorByID("forever"));
  ASSERT_TRUE(got.ok());
  std::vector<std::pair<std::string, std::int64_t>> counts;
  for (const auto& c : *got) counts.emplace_back(c.ID, c.Count);
  // Libraries is gone: its one project does not suit this edition, and a category without suitable
  // projects is left out.
  EXPECT_EQ(counts, (std::vector<std::pair<std::string, std::int64_t>>{{"19", 2}, {"88", 1}, {"23", 1}}));
}

TEST_F(WoWInterfaceTest, WithoutCategoriesBrowsingGoesOn) {
  // A refusal, an answer of the wrong shape and broken JSON must all end the same way: success
  // with no categories. This differs from a failed file list, which is an error.
  for (const Reply& cats : {Reply{.status = 404}, Reply{.body = R"({"ERROR": "x"})"}, Reply{.body = "[{"}}) {
    // Keeps each round from finding a category list on disk.
    std::filesystem::remove(Path("cache/wowi-categories.json"));
    fake->Route(kAPI, kList, FakeSites::Fixture("wowi/catalogue.json"));
    fake->Route(kAPI, kCats, cats);
    WoWInterface s(*client, clock);
    auto got = s.Categories(bg, testkit::FlavorByID("retail"));
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_TRUE(got->empty());
    // Parents are unknown: a category lists only its own projects.
    auto page = s.Browse(bg, {.Category = "23"}, testkit::FlavorByID("retail"));
    ASSERT_TRUE(page.ok());
    // With the category tree loaded the same query gives four projects; without it only the one
    // filed directly under 23 remains.
    EXPECT_EQ(ids(page->Addons), (std::vector<std::string>{"30002"}));
  }
}

}  // namespace
}  // namespace quorvane::source
