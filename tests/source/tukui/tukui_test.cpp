/*
 * Drives the Tukui source against a fake site inside the process and a clock that the tests move
 * by hand. Search, Latest, Details and MatchFolders all answer from one addon list, which is
 * fetched at first use and then kept for half an hour in memory and in a file under the client's
 * cache directory. A test therefore sets up the site's reply before its first call, and counts
 * requests to tell a kept list from a fresh one. Building a second Tukui on the same client
 * imitates a restart: its memory is empty, but the disk copy is still there.
 */
#include "source/tukui/tukui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/context.h"
#include "core/files.h"
#include "core/json.h"
#include "source/http/http.h"
#include "source/tukui/tukui_list.h"
#include "support/fake_tukui.h"
#include "support/fakesites.h"
#include "support/flavors.h"
#include "support/sandbox.h"
#include "wow/flavor.h"

namespace quorvane::source {
namespace {

using namespace std::chrono_literals;
using testkit::FakeSites;
using testkit::Reply;

const std::string kHost = "api.tukui.org";
const std::string kList = "/v1/addons";

// The text must be a valid RFC 3339 time, since the result is dereferenced without a check.
core::Time at(const char* rfc3339) { return *core::ParseRFC3339(rfc3339); }

// Keeps the order of the addons, so comparing the result also checks the order of the list.
std::vector<std::string> ids(const std::vector<Addon>& addons) {
  std::vector<std::string> out;
  for (const auto& a : addons) out.push_back(a.ID);
  return out;
}

class TukuiTest : public testkit::Sandbox {
 protected:
  // The sandbox comes first because the cache path lies in it, and the fake sites are installed
  // before anything can send a request. The client precedes the site, which is built on it.
  void SetUp() override {
    Sandbox::SetUp();
    clock.Set(core::SystemClock().Now());  // the disk copy is dated by the real clock
    fake = std::make_unique<FakeSites>();
    fake->Install();
    client = std::make_unique<Client>(Path("cache"), "Quorvane/test", clock);
    site = std::make_unique<Tukui>(*client, clock);
  }
  // Takes things down in the reverse order of SetUp: the site goes before the client it was built
  // on, and the sandbox goes last.
  void TearDown() override {
    site.reset();
    client.reset();
    fake.reset();
    Sandbox::TearDown();
  }

  // Left out of SetUp so that a test can choose another reply. Calling it again replaces a broken
  // reply with the good list, but a list already in memory stays in use until it is too old.
  void serveFixture() { fake->Route(kHost, kList, FakeSites::Fixture("tukui/addons.json")); }

  core::Context bg = core::Context::Background();
  // Declared before the client and the site, which are both given this clock, so it is also
  // destroyed after them.
  testkit::FakeClock clock;
  std::unique_ptr<FakeSites> fake;
  std::unique_ptr<Client> client;
  std::unique_ptr<Tukui> site;
};

// Abilities beyond the basic ones are separate interfaces found by a dynamic cast. This source
// offers descriptions and folder matching; the null results pin that it has no key check, batch
// lookup or browsing. It is ready without any setup.
TEST_F(TukuiTest, TheManagersFactoryGivesSearchDetailsAndFolders) {
  std::shared_ptr<Source> s = NewTukui(*client, clock);
  EXPECT_EQ(s->ID(), "tukui");
  EXPECT_EQ(s->Name(), "Tukui");
  EXPECT_EQ(s->Ready(), std::make_pair(true, std::string()));
  EXPECT_NE(std::dynamic_pointer_cast<Describer>(s), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<FolderMatcher>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<KeyChecker>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<BatchSource>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<Browser>(s), nullptr);
}

// An id is either a slug in any letter case or a number in its plain form, so "114" is found while
// "0114", "+114" and "114 " are not. ErrNotFound means that no package has the id; ErrNoFile means
// that the package exists but lists no version for that game.
TEST_F(TukuiTest, LatestFindsAPackageBySlugOrNumber) {
  serveFixture();
  struct Case {
    const char* id;
    const char* flavor;
    const char* slug;  // the package found; null: the error below
    const core::Sentinel* err = nullptr;
  } cases[] = {
      {"elvui", "retail", "elvui"},
      {"ELVUI", "forever", "elvui"},
      {"-2", "classic_era", "elvui"},
      {"114", "retail", "example-plugin"},
      {"Example-Plugin", "retail", "example-plugin"},
      {"0114", "retail", nullptr, &ErrNotFound},
      {"+114", "retail", nullptr, &ErrNotFound},
      {"114 ", "retail", nullptr, &ErrNotFound},
      {"", "retail", nullptr, &ErrNotFound},
      {"118", "retail", nullptr, &ErrNotFound},  // a package without a slug is none
      {"nope", "retail", nullptr, &ErrNotFound},
      {"example-plugin", "classic_era", nullptr, &ErrNoFile},
      {"tukui", "mists", nullptr, &ErrNoFile},
      {"bare", "retail", nullptr, &ErrNoFile},  // no versions at all
  };
  for (const auto& c : cases) {
    for (Channel ch : {Channel::Stable, Channel::Alpha}) {  // one file per package, whatever the channel
      auto got = site->Latest(bg, c.id, testkit::FlavorByID(c.flavor), ch);
      if (!c.slug) {
        EXPECT_TRUE(got.err.Is(*c.err)) << c.id << " " << c.flavor << ": " << got.err.text();
        continue;
      }
      ASSERT_FALSE(got.err) << c.id << ": " << got.err.text();
      EXPECT_EQ(got.release.ID, c.slug) << c.id;
    }
  }
  // The 28 calls above, failed lookups included, share one request for the list.
  EXPECT_EQ(fake->Count(kHost), 1);

  // The list has no separate file record, so the release is derived from the package: the version
  // doubles as FileID, and elvui with 16.01 gives elvui-16.01.zip. ID is the slug although -2 was
  // asked for, and Channel is "stable" although Beta was.
  EXPECT_EQ(site->Latest(bg, "-2", testkit::FlavorByID("retail"), Channel::Beta).release,
            (Release{.Source = "tukui",
                     .ID = "elvui",
                     .Name = "ElvUI",
                     .URL = "https://tukui.org/elvui",
                     .Version = "16.01",
                     .FileID = "16.01",
                     .FileName = "elvui-16.01.zip",
                     .Date = at("2026-11-03T00:00:00Z"),
                     .Channel = "stable",
                     .DownloadURL = "https://api.tukui.org/v1/download/elvui/Zq3xTESTTOKENa1b2c3"}));
  // A date that is none ("last week", 30 February) is the zero time.
  EXPECT_EQ(site->Latest(bg, "example-plugin", testkit::FlavorByID("retail"), Channel::Stable).release.Date,
            core::ZeroTime());
}

// Each query word must occur in the name, slug or author: "elv zzz" finds nothing although "elv"
// alone does, and an empty query finds nothing either. Packages that do not suit the game are
// still listed, marked by Compat, and hits are not sorted by score.
TEST_F(TukuiTest, SearchMatchesNameSlugAndAuthorInListOrder) {
  serveFixture();
  struct Case {
    const char* query;
    const char* flavor;
    std::vector<std::string> want;
  } cases[] = {
      {"elv", "retail", {"elvui"}},  // the author "Elv" of the package without a slug is not listed
      {"someone", "retail", {"example-plugin", "era-bars"}},  // unsuitable ones too, in list order
      {"PLUGIN", "classic_era", {"example-plugin", "plugin-fork"}},
      {"tukz", "retail", {"tukui"}},
      {"era bars", "retail", {"era-bars"}},
      {"elv zzz", "retail", {}},
      {"", "retail", {}},
  };
  for (const auto& c : cases) {
    auto got = site->Search(bg, c.query, testkit::FlavorByID(c.flavor));
    ASSERT_TRUE(got.ok()) << c.query << ": " << got.error().text();
    EXPECT_EQ(ids(*got), c.want) << c.query;
  }
  auto got = site->Search(bg, "plugin", testkit::FlavorByID("classic_era"));
  ASSERT_TRUE(got.ok());
  // A misfit still carries its version and folders, and CompatNote names the game versions it does
  // support. Updated stays at the zero time because the package's date cannot be read.
  EXPECT_EQ(got->front(), (Addon{.Source = "tukui",
                                 .ID = "example-plugin",
                                 .Name = "Example Plugin",
                                 .Summary = "Adds a thing to ElvUI.",
                                 .Author = "Someone",
                                 .URL = "https://tukui.org/addon/example-plugin",
                                 .Version = "1.4",
                                 .Compat = "no",
                                 .CompatNote = "поддерживает: 11.0.5, 11.0.7",
                                 .Folders = {"ElvUI_ExamplePlugin"}}));
  got = site->Search(bg, "tukui", testkit::FlavorByID("retail"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->front(), (Addon{.Source = "tukui",
                                 .ID = "tukui",
                                 .Name = "Tukui",
                                 .Summary = "A minimal interface.",
                                 .Author = "Tukz",
                                 .URL = "https://tukui.org/tukui",
                                 .Thumb = "https://storage.tukui.org/Tukui-Logo-Square.png",
                                 .Updated = at("2026-10-28T00:00:00Z"),
                                 .Version = "20.48",
                                 .Compat = "yes",
                                 .Folders = {"Tukui"}}));
}

// A package suits when one of its listed versions belongs to the game asked for. The note is
// filled only for a misfit, and a package without versions counts as one, which leaves nothing
// after the colon.
TEST_F(TukuiTest, CompatibilityFromTheListedVersions) {
  serveFixture();
  struct Case {
    const char* slug;
    const char* flavor;
    const char* compat;
    const char* note;
  } cases[] = {
      {"example-plugin", "retail", "yes", ""},
      {"example-plugin", "classic_era", "no", "поддерживает: 11.0.5, 11.0.7"},
      {"elvui", "tbc", "yes", ""},
      {"era-bars", "classic_era", "yes", ""},
      {"era-bars", "forever", "no", "поддерживает: 1.15.7"},
      {"bare", "retail", "no", "поддерживает: "},
      {"bare", "forever", "no", "поддерживает: "},
  };
  for (const auto& c : cases) {
    auto got = site->Search(bg, c.slug, testkit::FlavorByID(c.flavor));
    ASSERT_TRUE(got.ok()) << got.error().text();
    ASSERT_FALSE(got->empty()) << c.slug;
    // Only the first hit is examined, so a slug used in this table has to come first among the
    // hits for its own text.
    EXPECT_EQ(got->front().Compat, c.compat) << c.slug << " " << c.flavor;
    EXPECT_EQ(got->front().CompatNote, c.note) << c.slug << " " << c.flavor;
  }
}

// Details accepts the same ids as Latest: "-1" and "ElvUI" both work, while "0114" is ErrNotFound.
TEST_F(TukuiTest, DetailsFromHTMLAndMarkdown) {
  serveFixture();
  auto d = site->Details(bg, "-1");
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_EQ(d->Description, "Tukui is small & fast.\n\n• Bars\n• Frames");
  // The screenshot, then the HTML pictures, then the Markdown ones; no badges, no repeats.
  EXPECT_EQ(d->Screenshots, (std::vector<Shot>{
                                {"https://storage.tukui.org/Tukui-1.jpg", "https://storage.tukui.org/Tukui-1.jpg"},
                                {"https://storage.tukui.org/Tukui-2.jpg", "https://storage.tukui.org/Tukui-2.jpg"},
                                {"https://storage.tukui.org/Tukui-3.png", "https://storage.tukui.org/Tukui-3.png"},
                            }));
  d = site->Details(bg, "ElvUI");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, (source::Details{.Description = "About\nElvUI is a full user interface replacement."}));
  // Nothing left of the description: the short one stands in.
  EXPECT_EQ(site->Details(bg, "era-bars")->Description, "Bars for the first edition.");
  EXPECT_EQ(site->Details(bg, "example-plugin")->Description, "Adds a thing to ElvUI.");
  EXPECT_TRUE(site->Details(bg, "0114").error().Is(ErrNotFound));
  // Descriptions come with the list, so no request per package is made.
  EXPECT_EQ(fake->Count(kHost), 1);
}

// The result is keyed by the folder name as the caller spelled it, and folders without an owner
// are simply absent. Unlike Search, this leaves out packages that do not suit the game, so one
// folder can have different owners: ElvUI_ExamplePlugin goes to plugin-fork for retail, to
// era-bars for classic_era and to nobody for mists.
TEST_F(TukuiTest, FolderMatching) {
  serveFixture();
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    const char* flavor;
    std::map<std::string, std::string> want;  // folder -> slug
  } cases[] = {
      {"the caller's spelling, any case",
       {"ElvUI", "elvui_options", "Tukui", "Nothing", "Orphan"},
       "retail",
       {{"ElvUI", "elvui"}, {"elvui_options", "elvui"}, {"Tukui", "tukui"}}},
      {"a later package wins", {"ElvUI_ExamplePlugin"}, "retail", {{"ElvUI_ExamplePlugin", "plugin-fork"}}},
      {"unsuitable ones never match",
       {"ElvUI_ExamplePlugin", "EraBars", "Tukui"},
       "classic_era",
       {{"ElvUI_ExamplePlugin", "era-bars"}, {"EraBars", "era-bars"}}},
      {"none suits", {"ElvUI_ExamplePlugin", "Bare"}, "mists", {}},
      {"no folders", {}, "retail", {}},
  };
  for (const auto& c : cases) {
    auto got = site->MatchFolders(bg, c.folders, testkit::FlavorByID(c.flavor));
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
    std::map<std::string, std::string> slugs;
    for (const auto& [folder, a] : *got) slugs[folder] = a.ID;
    EXPECT_EQ(slugs, c.want) << c.name;
  }
  auto got = site->MatchFolders(bg, {"ElvUI"}, testkit::FlavorByID("forever"));
  ASSERT_TRUE(got.ok());
  // The addon returned names all folders of its package, not just the one asked about.
  EXPECT_EQ(got->at("ElvUI").Folders, (std::vector<std::string>{"ElvUI", "ElvUI_Libraries", "ElvUI_Options"}));
}

// The age limit is approached from both sides: at 29 minutes the first request still serves all
// four operations, and at 31 minutes the list is fetched again. The limit applies to the disk copy
// as well as to memory.
TEST_F(TukuiTest, TheListIsKeptHalfAnHourInMemoryAndOnDisk) {
  serveFixture();
  const auto& retail = testkit::FlavorByID("retail");
  ASSERT_TRUE(site->Search(bg, "elv", retail).ok());
  ASSERT_TRUE(site->MatchFolders(bg, {"ElvUI"}, retail).ok());
  clock.Advance(29min);
  ASSERT_FALSE(site->Latest(bg, "elvui", retail, Channel::Stable).err);
  ASSERT_TRUE(site->Details(bg, "elvui").ok());
  EXPECT_EQ(fake->Count(kHost, kList), 1);
  EXPECT_TRUE(std::filesystem::exists(Path("cache/tukui-addons.json")));

  // After a restart the disk copy serves while it is young.
  Tukui restarted(*client, clock);
  ASSERT_TRUE(restarted.Search(bg, "elv", retail).ok());
  EXPECT_EQ(fake->Count(kHost, kList), 1);

  // Half an hour on, memory and disk are both too old: one request.
  clock.Advance(2min);
  ASSERT_TRUE(site->Search(bg, "elv", retail).ok());
  // The second search finds the list just loaded, so the count rises by one and not by two.
  ASSERT_TRUE(site->Search(bg, "elv", retail).ok());
  EXPECT_EQ(fake->Count(kHost, kList), 2);

  // An old disk copy still serves when the site cannot be reached.
  clock.Advance(3h);
  fake->SetDown(kHost);
  // A new object has nothing in memory and the site is down, which leaves the disk copy as the
  // only source. Its age matters for trying the network first, not for whether it may be used at
  // all.
  Tukui offline(*client, clock);
  auto got = offline.Latest(bg, "elvui", retail, Channel::Stable);
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.release.Version, "16.01");
}

// A reply that cannot be read must cost neither the list in memory nor the one on disk. The
// sequence matters: a good load, then 31 minutes so that a reload is due, then the broken reply.
TEST_F(TukuiTest, ABrokenReloadLeavesTheLoadedListInUse) {
  serveFixture();
  const auto& retail = testkit::FlavorByID("retail");
  ASSERT_TRUE(site->Search(bg, "elv", retail).ok());
  clock.Advance(31min);
  fake->Route(kHost, kList, Reply{.body = "<html>maintenance</html>", .type = "text/html"});
  auto hits = site->Search(bg, "elv", retail);
  ASSERT_TRUE(hits.ok()) << hits.error().text();
  EXPECT_EQ(ids(*hits), (std::vector<std::string>{"elvui"}));
  EXPECT_EQ(fake->Count(kHost, kList), 2);
  // The broken answer is not asked for again at every call.
  ASSERT_TRUE(site->MatchFolders(bg, {"ElvUI"}, retail).ok());
  // Still 2: the failed reload puts off the next attempt although the list in use is already too
  // old.
  EXPECT_EQ(fake->Count(kHost, kList), 2);

  // The broken answer never took the place of the list on disk: a restart still has it.
  Tukui restarted(*client, clock);
  auto got = restarted.Search(bg, "elv", retail);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(ids(*got), (std::vector<std::string>{"elvui"}));
  // The disk copy is the site's reply byte for byte, and it is replaced only by a reply that could
  // be read as a list.
  EXPECT_EQ(core::ReadFile(Path("cache/tukui-addons.json")).value(), FakeSites::Fixture("tukui/addons.json").body);

  // Without any list the broken answer is the error.
  std::filesystem::remove(Path("cache/tukui-addons.json"));
  // With the file removed and a new object, neither disk nor memory can cover for the broken
  // reply.
  Tukui bare(*client, clock);
  auto none = bare.Search(bg, "elv", retail);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().text().starts_with("Tukui вернул непонятный список: ")) << none.error().text();

  // Once the site mends, the next reload takes its list.
  serveFixture();
  clock.Advance(31min);
  // The same object that reported the error has to recover, so a failed first load is not kept for
  // good.
  auto mended = bare.Search(bg, "elv", retail);
  ASSERT_TRUE(mended.ok()) << mended.error().text();
  EXPECT_EQ(ids(*mended), (std::vector<std::string>{"elvui"}));
}

// With no list to fall back on, a failure to load must reach the caller from each operation. A
// dead connection and an HTTP status are reported by the client's text, while a reply with status
// 200 that is no list gets the Tukui prefix and, where it is pinned, the parser's reason.
TEST_F(TukuiTest, AListThatCannotBeHadIsAnErrorOfEveryOperation) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string text;  // the start of the error's text
  } cases[] = {
      {"refused", [&] { fake->SetDown(kHost); }, "нет связи с api.tukui.org: "},
      {"500", [&] { fake->Route(kHost, kList, Reply{.status = 500, .body = "oops"}); }, "api.tukui.org ответил 500"},
      {"403", [&] { fake->Route(kHost, kList, Reply{.status = 403}); },
       "api.tukui.org ответил 403 (доступ запрещён: проверьте ключ или лимит запросов)"},
      {"429", [&] { fake->Route(kHost, kList, Reply{.status = 429}); },
       "api.tukui.org ответил 429 (слишком много запросов, попробуйте позже)"},
      {"html", [&] { fake->Route(kHost, kList, Reply{.body = "<html></html>", .type = "text/html"}); },
       "Tukui вернул непонятный список: "},
      {"empty", [&] { fake->Route(kHost, kList, Reply{.body = ""}); }, "Tukui вернул непонятный список: "},
      {"truncated", [&] { fake->Route(kHost, kList, Reply{.body = R"([{"slug": "elvui", "name": "El)"}); },
       "Tukui вернул непонятный список: "},
      {"an object", [&] { fake->Route(kHost, kList, Reply{.body = R"({"slug": "elvui"})"}); },
       "Tukui вернул непонятный список: json: cannot read an object as a list of addons"},
      {"nested too deep",
       [&] { fake->Route(kHost, kList, Reply{.body = std::string(100000, '[') + std::string(100000, ']')}); },
       "Tukui вернул непонятный список: JSON nested deeper than 256 levels"},
  };
  const auto& retail = testkit::FlavorByID("retail");
  for (const auto& c : cases) {
    // The disk copy is removed and a new object built for each row, or a list from elsewhere could
    // hide the failure.
    std::filesystem::remove(Path("cache/tukui-addons.json"));
    c.arrange();
    Tukui s(*client, clock);
    auto search = s.Search(bg, "elv", retail);
    ASSERT_FALSE(search.ok()) << c.name;
    EXPECT_TRUE(search.error().text().starts_with(c.text)) << c.name << ": " << search.error().text();
    auto latest = s.Latest(bg, "elvui", retail, Channel::Stable);
    EXPECT_TRUE(latest.err.text().starts_with(c.text)) << c.name << ": " << latest.err.text();
    // A list that could not be loaded says nothing about the package, so it must not look like a
    // missing addon or a missing file.
    EXPECT_FALSE(latest.err.Is(ErrNotFound) || latest.err.Is(ErrNoFile)) << c.name;
    EXPECT_FALSE(s.Details(bg, "elvui").ok()) << c.name;
    EXPECT_FALSE(s.MatchFolders(bg, {"ElvUI"}, retail).ok()) << c.name;
    // Undoes the first row; otherwise the host would stay down and the later replies would never
    // be served.
    fake->SetDown(kHost, false);
  }
  // The empty list is a list.
  std::filesystem::remove(Path("cache/tukui-addons.json"));
  fake->Route(kHost, kList, Reply{.body = " [ ] "});
  Tukui empty(*client, clock);
  // An empty array is a successful load: the lookup fails with ErrNotFound and not with the
  // unreadable list error.
  EXPECT_TRUE(empty.Latest(bg, "elvui", retail, Channel::Stable).err.Is(ErrNotFound));
}

// A field of the wrong type is read as empty and the rest of its package stays usable, while
// members that are no packages are passed over. So name 5 becomes an empty name, directories given
// as a text yields no folders, and the patch list of float-id keeps only "12.1.5".
TEST_F(TukuiTest, OddMembersAndFieldsDoNotSpoilTheList) {
  fake->Route(kHost, kList, Reply{.body = R"([
      {"id": "7", "slug": "text-id", "name": 5, "patch": "12.1.5", "directories": "One", "version": null},
      {"id": 1.5, "slug": "float-id", "patch": [12, "12.1.5", null], "directories": ["Two", 3]},
      {"id": 99999999999999999999, "slug": "huge-id", "patch": ["x.y"]},
      "elvui", [], {}
  ])"});
  const auto& retail = testkit::FlavorByID("retail");
  auto text = site->Search(bg, "text", retail);
  ASSERT_TRUE(text.ok()) << text.error().text();
  ASSERT_EQ(text->size(), 1u);
  EXPECT_EQ(text->front().Name, "");
  EXPECT_EQ(text->front().Compat, "yes");  // one version given as a text
  EXPECT_TRUE(text->front().Folders.empty());
  // A number given as text works as an id, so "7" finds the package.
  EXPECT_EQ(site->Latest(bg, "7", retail, Channel::Stable).release.ID, "text-id");
  // The id 1.5 is not rounded down to 1; that package can be reached only by its slug.
  EXPECT_TRUE(site->Latest(bg, "1", retail, Channel::Stable).err.Is(ErrNotFound));
  auto folders = site->MatchFolders(bg, {"Two"}, retail);
  ASSERT_TRUE(folders.ok());
  EXPECT_EQ(folders->at("Two").ID, "float-id");
  // An id too large for an integer does not lose the package: the slug still finds it, and "x.y"
  // then fails as a game version, hence ErrNoFile and not ErrNotFound.
  EXPECT_TRUE(site->Latest(bg, "huge-id", retail, Channel::Stable).err.Is(ErrNoFile));
}

// The 300 ms delay keeps the first request open while the other threads arrive. They have to wait
// for its result: a second request would raise the count, and an answer from a list not yet loaded
// would lower found.
TEST_F(TukuiTest, FirstUseFromManyThreadsLoadsOnce) {
  fake->Route(kHost, kList, Reply{.body = FakeSites::Fixture("tukui/addons.json").body, .latency = 300ms});
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto m = site->MatchFolders(bg, {"ElvUI", "Tukui"}, testkit::FlavorByID("retail"));
      // The size is checked before at() so that a missing folder just leaves this thread
      // uncounted. The threads only bump the atomic counter, and the checks run after the join.
      if (m.ok() && m->size() == 2 && m->at("Tukui").ID == "tukui") ++found;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(found, 8);
  EXPECT_EQ(fake->Count(kHost, kList), 1);
}

// The fake site model: the list in the site's shape and the packages' archives.
TEST_F(TukuiTest, TheFakeSiteServesItsPackages) {
  testkit::FakeTukui tukui(*fake);
  // Both packages are added before the first call, because a list loaded earlier would be kept for
  // half an hour and hide them.
  tukui.Add({.id = -2,
             .slug = "elvui",
             .name = "ElvUI",
             .version = "16.01",
             .patch = {"12.1.5"},
             .directories = {"ElvUI", "ElvUI_Options"}});
  tukui.Add({.id = 114, .slug = "example-plugin", .name = "Example Plugin", .version = "1.4", .patch = {"1.15.7"}});
  auto found = site->MatchFolders(bg, {"ElvUI_Options"}, testkit::FlavorByID("retail"));
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(found->at("ElvUI_Options").URL, "https://tukui.org/elvui");

  auto got = site->Latest(bg, "-2", testkit::FlavorByID("retail"), Channel::Stable);
  ASSERT_FALSE(got.err) << got.err.text();
  // DownloadURL and Header are handed from the release straight to the client, which closes the
  // path from the listed package to the archive bytes compared below.
  auto dl = client->Download(bg, got.release.DownloadURL, got.release.Header, Path("e.zip"), 1 << 20);
  ASSERT_TRUE(dl.ok()) << dl.error().text();
  EXPECT_EQ(*core::ReadFile(Path("e.zip")), tukui.Archive("elvui"));
  // Its only version, 1.15.7, is not a retail one, so the package is found but has no file to
  // offer.
  EXPECT_TRUE(site->Latest(bg, "example-plugin", testkit::FlavorByID("retail"), Channel::Stable).err.Is(ErrNoFile));

  tukui.Fail(Reply{.status = 502});
  std::filesystem::remove(Path("cache/tukui-addons.json"));
  // The failure shows only once the disk copy is gone and memory is new, since either would still
  // answer the search. A 502 gets the bare status text, without the explanation in brackets that
  // 403 and 429 carry.
  Tukui fresh(*client, clock);
  EXPECT_EQ(fresh.Search(bg, "elv", testkit::FlavorByID("retail")).error().text(), "api.tukui.org ответил 502");
}

}  // namespace
}  // namespace quorvane::source
