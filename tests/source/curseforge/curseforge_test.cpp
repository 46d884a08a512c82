/*
 * Runs the CurseForge adapter against a fake site and checks both what it answers and which
 * requests it sent to get there. The fixture builds fake, client and adapter over one hand-moved
 * clock and one key that tests can change. Its tests fill the fake with projects or fixed replies,
 * call the adapter, then look at the fake's record of requests. That record is cumulative, so a
 * test resets it before counting a single step. The tests named CurseForgeRules skip all of this
 * and call the decoding and choosing functions directly on values.
 */
#include "source/curseforge/curseforge.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/context.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "source/curseforge/curseforge_decode.h"
#include "source/http/http.h"
#include "support/fake_curseforge.h"
#include "support/fakesites.h"
#include "support/flavors.h"
#include "support/sandbox.h"
#include "wow/flavor.h"

namespace quorvane::source {
namespace {

using namespace std::chrono_literals;
using testkit::CFFile;
using testkit::CFProject;
using testkit::FakeCurseForge;
using testkit::FakeRequest;
using testkit::FakeSites;
using testkit::Reply;

// A bare host name, because the fake takes host and path apart. The adapter's messages name the
// site in the same form, as in "api.curseforge.com ответил 500".
const std::string kAPI = "api.curseforge.com";
// Stands inside several texts about a refused key, so the expected strings are put together from
// it.
const std::string kConsole = "https://console.curseforge.com";
const std::string kOutside = "files.example.org";  // a host of nobody's site

// The edition used wherever the flavor is not the point of a test. Its requests carry
// gameVersionTypeId 517, and a file whose editions include 517 counts as made for it.
const wow::Flavor& retail() { return testkit::FlavorByID("retail"); }

// Whole records are compared as JSON text, so one expectation covers every field that is written
// out and a failure prints both sides readably. The JSON of a Release leaves out its download
// address and header; tests that care about those compare them separately.
std::string dump(const Addon& a) { return core::DumpJSON(core::Json(a)); }
std::string dump(const Release& r) { return core::DumpJSON(core::Json(r)); }
std::string dump(const std::vector<Category>& cats) { return core::DumpJSON(core::Json(cats)); }

// A project of the fake site with one file per entry.
CFProject project(std::int64_t id, std::vector<CFFile> files, std::string name = "") {
  // Without a name the id makes one: 1000 gives the name "Addon1000" and the slug "addon1000". The
  // slug is only the name in lower case, so a space in the name stays in it; the test with "Quest
  // Helper" uses this to get a slug that must be escaped in an address.
  if (name.empty()) name = "Addon" + std::to_string(id);
  return CFProject{.id = id, .name = name, .slug = core::ToLowerASCII(name), .files = std::move(files)};
}

// The adapter holds on to the client and to a callback into this object, and the fake CurseForge
// is built over the fake sites. What is used must therefore outlive its user, which sets the order
// in SetUp and TearDown.
class CurseForgeTest : public testkit::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // The outside host is named here so that tests can give it routes and count what reaches it,
    // as the test about the key's hosts does.
    fake = std::make_unique<FakeSites>(std::vector<std::string>{kOutside});
    cf = std::make_unique<FakeCurseForge>(*fake);
    fake->Install();
    client = std::make_unique<Client>(Path("cache"), "Quorvane/test", clock);
    // The adapter gets a function and not a key. SetKey in the middle of a test thus changes what
    // the same adapter sends next, without building it again.
    site = std::make_unique<CurseForge>(
        *client, [this] { return Key(); }, clock);
    // A search whose key is refused is tried again after this wait. One millisecond keeps those
    // tests quick; the test of cancelling sets an hour instead.
    site->RetryWait = 1ms;
  }
  // Users go before what they use: adapter before client, fake CurseForge before fake sites. The
  // sandbox comes last because the client's cache folder lies in it.
  void TearDown() override {
    site.reset();
    client.reset();
    cf.reset();
    fake.reset();
    Sandbox::TearDown();
  }

  // The adapter calls this whenever it wants the key, so the key is copied out under the lock and
  // SetKey can replace it meanwhile.
  std::string Key() {
    std::lock_guard lock(key_mu);
    return key;
  }
  void SetKey(std::string k) {
    std::lock_guard lock(key_mu);
    key = std::move(k);
  }

  // Every request the API host received at a path.
  int api(const std::string& path) const { return fake->Count(kAPI, "/v1" + path); }

  // Is never cancelled itself; the cancelling test derives its own context from it.
  core::Context bg = core::Context::Background();
  // Moves only when a test advances it, so the twelve hours of the category list pass at once.
  // Client and adapter are both built with it.
  testkit::FakeClock clock;
  std::unique_ptr<FakeSites> fake;
  std::unique_ptr<FakeCurseForge> cf;
  std::unique_ptr<Client> client;
  std::unique_ptr<CurseForge> site;
  std::mutex key_mu;
  // Requests are expected to carry it trimmed, as "TEST-KEY". A test that compares the header
  // therefore also checks the trimming.
  std::string key = "  TEST-KEY \n";  // as pasted: white space around it
};

// The factory returns a plain Source, and the further abilities are found by casting. The test
// pins both sides: five interfaces besides the catalogue that must be there or must be absent
// would otherwise change without a compile error.
TEST_F(CurseForgeTest, TheManagersFactoryGivesTheWholeAdapter) {
  std::shared_ptr<Source> s = NewCurseForge(
      *client, [this] { return Key(); }, clock);
  EXPECT_EQ(s->ID(), "curseforge");
  EXPECT_EQ(s->Name(), "CurseForge");
  EXPECT_EQ(s->Ready(), std::make_pair(true, std::string()));
  EXPECT_NE(std::dynamic_pointer_cast<Describer>(s), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<BatchSource>(s), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<KeyChecker>(s), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<SlugResolver>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<FolderMatcher>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<SameFinder>(s), nullptr);
  auto browser = std::dynamic_pointer_cast<Browser>(s);
  ASSERT_NE(browser, nullptr);
  // These are the orders on offer. Browse understands more than it lists: the catalogue test also
  // sends "liked", which becomes sortField 12.
  EXPECT_EQ(browser->Sorts(), (std::vector<std::string>{"popular", "trending", "new", "updated"}));
}

TEST_F(CurseForgeTest, WithoutAKeyNothingIsAskedAndAKeySavedLaterCountsAtOnce) {
  // A key of nothing but white space counts as no key at all.
  SetKey(" \t\n");
  EXPECT_EQ(site->Ready(), std::make_pair(false, std::string("нужен API-ключ CurseForge")));
  // Checks the error's kind and its text, since callers can branch on the first while the second
  // is what gets shown.
  auto needKey = [](const core::Error& e) { return e.Is(ErrNeedKey) && e.text() == "нужен API-ключ"; };
  EXPECT_TRUE(needKey(site->Search(bg, "bag", retail()).error()));
  EXPECT_TRUE(needKey(site->Latest(bg, "345678", retail(), Channel::Stable).err));
  EXPECT_TRUE(needKey(site->Lookup(bg, "345678", retail()).error()));
  EXPECT_TRUE(needKey(site->Details(bg, "345678").error()));
  EXPECT_TRUE(needKey(site->ResolveSlug(bg, "satchel-sorter").error()));
  EXPECT_TRUE(needKey(site->Browse(bg, {.Sort = "popular"}, retail()).error()));
  EXPECT_TRUE(needKey(site->Categories(bg, retail()).error()));
  // "abc" is not a valid project id, yet it gets the error about the key like its neighbour: the
  // key is looked at before the ids.
  BatchResult batch = site->LatestBatch(bg, {"345678", "abc"}, retail(), Channel::Stable);
  EXPECT_TRUE(batch.Releases.empty());
  ASSERT_EQ(batch.Errors.size(), 2u);
  for (const auto& [id, err] : batch.Errors) EXPECT_TRUE(needKey(err)) << id;
  EXPECT_EQ(site->CheckKey(bg), (KeyStatus{"none", "ключ не задан"}));
  // Covers every call above, CheckKey included: without a key not one request leaves.
  EXPECT_EQ(fake->Total(), 0);

  cf->Add(project(345678, {{.id = 1001}}));
  // Same adapter object as before, so this fails if the key, or its absence, were remembered from
  // an earlier call.
  SetKey("TEST-KEY");
  EXPECT_TRUE(site->Ready().first);
  EXPECT_EQ(site->Latest(bg, "345678", retail(), Channel::Stable).release.FileID, "1001");
}

TEST_F(CurseForgeTest, SearchReadsTheSitesShapes) {
  fake->Route(kAPI, "/v1/mods/search", FakeSites::Fixture("curseforge/search.json"));
  auto got = site->Search(bg, "bag sorter", retail());
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 2u);  // entries that are no project, or have no id, are left out
  // Comparing whole records also catches a field that is filled though the site gave nothing for
  // it. In the second entry Thumb, Author and Version are left at their defaults and must stay so.
  EXPECT_EQ(dump((*got)[0]),
            dump(Addon{.Source = "curseforge",
                       .ID = "345678",
                       .Name = "Satchel Sorter",
                       .Summary = "Sorts your bags into sensible groups.",
                       .Author = "Quillfeather",
                       .URL = "https://www.curseforge.com/wow/addons/satchel-sorter",
                       .Thumb = "https://media.forgecdn.net/avatars/thumbnails/998/877/256/256/logo.png",
                       .Downloads = 1843221,
                       .Likes = 57,
                       .Updated = core::ParseRFC3339("2026-11-18T09:02:41.13Z").value(),
                       .Version = "SatchelSorter-v3.5.0-alpha2",  // the newest file of any kind
                       .Compat = "yes"}));
  // No page address: the slug's; no logo, no authors; downloads forbidden; nothing for Retail.
  EXPECT_EQ(dump((*got)[1]), dump(Addon{.Source = "curseforge",
                                        .ID = "412233",
                                        .Name = "Квестовый Помощник",
                                        .Summary = "Подсказки к заданиям.",
                                        .URL = "https://www.curseforge.com/wow/addons/kvest-helper",
                                        .Downloads = 9120,
                                        .Updated = core::ParseRFC3339("2026-10-01T12:00:00Z").value(),
                                        .Compat = "no",
                                        .NoDownload = true}));
  auto req = fake->Last(kAPI, "/v1/mods/search");
  ASSERT_TRUE(req);
  // The parameters are expected in alphabetical order and the space as a plus sign, so the whole
  // query can be compared as one string.
  EXPECT_EQ(req->Query,
            "gameId=1&gameVersionTypeId=517&pageSize=40&searchFilter=bag+sorter&sortField=2&sortOrder=desc");
  EXPECT_EQ(req->Header("x-api-key"), "TEST-KEY");

  // The reply is the same fixture; only the flavor differs. Compat and Version of the second entry
  // change with it, which shows that both are worked out for the flavor asked about and not once
  // per project.
  auto mists = site->Search(bg, "bag sorter", testkit::FlavorByID("mists"));
  ASSERT_TRUE(mists);
  EXPECT_EQ((*mists)[1].Compat, "yes");
  EXPECT_EQ((*mists)[1].Version, "1.2");  // "kvest-helper_1.2.zip" without the slug
  EXPECT_EQ(fake->Last(kAPI, "/v1/mods/search")->Param("gameVersionTypeId"), "79434");
}

// Decodes one recorded file object without a client. The time must keep its fraction of a second,
// 07.617.
TEST(CurseForgeRules, AFileAsTheSiteWritesIt) {
  auto text = core::ReadFile(FakeSites::FixturePath("curseforge/file.json"));
  ASSERT_TRUE(text);
  auto f = decodeFile(core::ParseJSON(*text).value());
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->id, 7301234);
  EXPECT_EQ(f->modId, 345678);
  EXPECT_EQ(f->displayName, "v3.4.1");
  EXPECT_EQ(f->fileName, "SatchelSorter-v3.4.1.zip");
  EXPECT_EQ(f->releaseType, 1);
  EXPECT_EQ(core::FormatRFC3339(f->fileDate), "2026-11-18T08:59:07.617Z");
  EXPECT_EQ(f->downloadUrl, "https://edge.forgecdn.net/files/7301/234/SatchelSorter-v3.4.1.zip");
  EXPECT_FALSE(f->exposeAsAlternative);
  EXPECT_EQ(f->gameVersionTypeIds, (std::vector<std::int64_t>{517, 88568}));  // the null one is no edition
  // "forever" has to match through 88568: the index test below shows that an index for 517 alone
  // gives that flavor nothing.
  EXPECT_TRUE(supports(*f, testkit::FlavorByID("forever")));
  EXPECT_FALSE(supports(*f, testkit::FlavorByID("mists")));
}

// cfVersion trims the text, drops a final ".zip", then drops the addon's name, or else its slug,
// from the front together with the separator after it. "  myaddon_2.3.1.zip  " with the name
// "MyAddon" becomes "myaddon_2.3.1" and then "2.3.1". If nothing would be left, the text before
// that step is kept. Letter case is ignored for the name but not for the extension, hence
// "1.0.ZIP".
TEST(CurseForgeRules, VersionFromFileNames) {
  struct Case {
    const char* text;
    const char* name;
    const char* slug;
    const char* want;
  } cases[] = {
      {"MyAddon-2.3.1.zip", "MyAddon", "", "2.3.1"},
      {"v2.3.1", "MyAddon", "", "v2.3.1"},
      {"  myaddon_2.3.1.zip  ", "MyAddon", "", "2.3.1"},
      {"My Addon 1.0", "My Addon", "", "1.0"},
      {"my-addon-1.0.zip", "My Addon", "my-addon", "1.0"},
      {"foo-bar-1.0", "foo", "foo-bar", "bar-1.0"},  // the name is tried before the slug
      {"MyAddon- ", "MyAddon", "", "MyAddon-"},      // nothing after the name
      {"MyAddon.zip", "MyAddon", "", "MyAddon"},
      {"MyAddon-1.0.ZIP", "MyAddon", "", "1.0.ZIP"},
      {"ÄRGER-Tools_5", "ärger-tools", "", "5"},  // letter case of any script
      {"Ärger 5", "ärgerlich", "", "Ärger 5"},
      {"MyAddon-v1-2", "", "", "MyAddon-v1-2"},
      {"", "MyAddon", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cfVersion(c.text, c.name, c.slug), c.want) << c.text;
}

// pickIndex looks only at indexes of the flavor's own edition, keeps those the channel admits and
// takes the highest file id, whatever their order in the list. When the channel admits none, it
// falls back to the newest of what the edition has.
TEST(CurseForgeRules, TheIndexAFlavorAndChannelGet) {
  // The types used are 1 for stable, 2 for beta and 3 for alpha. An empty edition is allowed
  // because an index may come without one; such an index matches no flavor here.
  auto idx = [](std::int64_t file, int type, std::optional<std::int64_t> edition) {
    return cfIndex{
        .fileId = file, .filename = "f" + std::to_string(file), .releaseType = type, .gameVersionTypeId = edition};
  };
  // For Retail on the stable channel 10 and 40 are candidates, as the unknown type 7 counts as
  // stable, and 40 wins. Beta adds 12, which is still below 40. Index 30 has no edition, so
  // "forever" gets nothing and not 30.
  cfMod mixed{.id = 1,
              .latestFilesIndexes = {idx(10, 1, 517), idx(12, 2, 517), idx(11, 3, 517), idx(20, 1, 67408),
                                     idx(30, 1, std::nullopt), idx(40, 7, 517)}};
  // Holds alphas only, so the stable channel has nothing of its own and must fall back to the
  // higher id, 5.
  cfMod alphas{.id = 2, .latestFilesIndexes = {idx(5, 3, 517), idx(4, 3, 517)}};
  struct Case {
    const char* name;
    const cfMod& mod;
    Channel channel;
    const char* flavor;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"stable; an unknown type counts as stable", mixed, Channel::Stable, "retail", 40},
      {"beta admits stable", mixed, Channel::Beta, "retail", 40},
      {"another edition", mixed, Channel::Alpha, "classic_era", 20},
      {"no index for the edition", mixed, Channel::Alpha, "forever", std::nullopt},
      {"only alphas: the newest of them", alphas, Channel::Stable, "retail", 5},
  };
  for (const auto& c : cases) {
    auto got = pickIndex(c.channel, c.mod, testkit::FlavorByID(c.flavor));
    EXPECT_EQ(got ? std::optional(got->fileId) : std::nullopt, c.want) << c.name;
  }
  // Without file 40 the channels come apart: stable sees only 10, beta picks 12 out of 10 and 12,
  // and alpha picks 12 out of all three. A wider channel admits more files but does not prefer its
  // own kind, so alpha 11 loses to the newer beta.
  cfMod plain{.id = 3, .latestFilesIndexes = {idx(10, 1, 517), idx(12, 2, 517), idx(11, 3, 517)}};
  EXPECT_EQ(pickIndex(Channel::Stable, plain, retail())->fileId, 10);
  EXPECT_EQ(pickIndex(Channel::Beta, plain, retail())->fileId, 12);
  EXPECT_EQ(pickIndex(Channel::Alpha, plain, retail())->fileId, 12);
}

// The header is added only for https addresses on forgecdn.net or curseforge.com hosts. The domain
// has to end the host name: "forgecdn.net.example.org" merely begins with it and gets no key.
// Plain http gets none either, even on the right host.
TEST(CurseForgeRules, TheKeyGoesWithADownloadOnlyToCurseForgesFileDomains) {
  const Header key{{"x-api-key", "TEST-KEY"}};
  struct Case {
    const char* address;
    bool keyed;
  } cases[] = {
      {"https://edge.forgecdn.net/files/7301/234/a.zip", true},
      {"https://mediafilez.forgecdn.net/files/7301/234/a.zip", true},
      {"https://www.curseforge.com/api/v1/mods/1/files/2/download", true},
      {"http://edge.forgecdn.net/files/7301/234/a.zip", false},
      {"https://files.example.org/a.zip", false},
      {"https://forgecdn.net.example.org/a.zip", false},
      {"https://github.com/o/r/releases/download/v1/a.zip", false},
  };
  cfMod mod{.id = 1, .name = "A"};
  for (const auto& c : cases) {
    // Withholding the key does not make the release fail: the address is handed on unchanged and
    // only the header stays empty.
    LatestResult r = release(mod, cfFile{.id = 2, .downloadUrl = c.address}, key);
    EXPECT_TRUE(r.err.ok()) << c.address;
    EXPECT_EQ(r.release.DownloadURL, c.address);
    EXPECT_EQ(r.release.Header, c.keyed ? key : Header()) << c.address;
  }
}

// Follows the adapter's path to a file: the project's indexes first, then the file list when no
// index fits the edition. A file that is indexed but absent from the project's latest files costs
// a request of its own.
TEST_F(CurseForgeTest, ReleaseChoiceFromIndexesAndFileLists) {
  auto file = [](std::int64_t id, int type, std::vector<std::int64_t> editions, const char* date) {
    return CFFile{.id = id, .releaseType = type, .fileDate = date, .types = std::move(editions)};
  };
  CFFile old_list = file(4001, 1, {517}, "2026-01-01T00:00:00Z");
  // Keeps the file out of the project's indexes, so the adapter can find it only through the file
  // list.
  old_list.indexed = false;
  CFFile alternative = file(4002, 1, {517}, "2026-02-01T00:00:00Z");
  // This file is newer than 4001 and of the same type and edition, so it would win if alternatives
  // were not passed over.
  alternative.alternative = true;
  CFFile beta_list = file(5001, 2, {517}, "2026-01-01T00:00:00Z");
  beta_list.indexed = false;
  CFFile outside = file(6001, 1, {517}, "2026-01-01T00:00:00Z");
  // The index still names the file, but its record is not delivered with the project and has to be
  // fetched by id.
  outside.inLatest = false;
  cf->Add(project(1, {file(1001, 1, {517}, "2026-01-01T00:00:00Z"), file(1002, 2, {517}, "2026-02-01T00:00:00Z")}));
  cf->Add(project(2, {file(2001, 3, {517}, "2026-01-01T00:00:00Z")}));
  cf->Add(project(3, {file(3001, 1, {67408}, "2026-01-01T00:00:00Z")}));
  cf->Add(project(4, {old_list, alternative}));
  cf->Add(project(5, {beta_list}));
  cf->Add(project(6, {outside}));

  struct Case {
    const char* name;
    const char* id;
    Channel channel;
    const char* file;  // empty: ErrNoFile
    const char* channel_name;
    const char* extra_request;  // beside the project
  } cases[] = {
      {"stable index", "1", Channel::Stable, "1001", "stable", ""},
      {"beta index for beta", "1", Channel::Beta, "1002", "beta", ""},
      {"alpha only: the alpha file", "2", Channel::Stable, "2001", "alpha", ""},
      {"another edition only", "3", Channel::Stable, "", "", "/mods/3/files"},
      {"file list; an alternative is never chosen", "4", Channel::Stable, "4001", "stable", "/mods/4/files"},
      {"file list; another channel when nothing else", "5", Channel::Stable, "5001", "beta", "/mods/5/files"},
      {"indexed file outside the latest files", "6", Channel::Stable, "6001", "stable", "/mods/6/files/6001"},
  };
  for (const auto& c : cases) {
    // The counts below are per case, so what the case before asked must be forgotten first.
    fake->ResetCounts();
    LatestResult r = site->Latest(bg, c.id, retail(), c.channel);
    if (*c.file) {
      EXPECT_TRUE(r.err.ok()) << c.name << ": " << r.err.text();
      EXPECT_EQ(r.release.FileID, c.file) << c.name;
      EXPECT_EQ(r.release.Channel, c.channel_name) << c.name;
    } else {
      EXPECT_TRUE(r.err.Is(ErrNoFile)) << c.name << ": " << r.err.text();
      EXPECT_EQ(r.err.text(), "нет файла для этой версии игры");
    }
    EXPECT_EQ(api(std::string("/mods/") + c.id), 1) << c.name;
    // The total is checked beside the single paths, so a needless third request fails the case
    // even if it goes to a path nobody thought of.
    EXPECT_EQ(fake->Count(kAPI), *c.extra_request ? 2 : 1) << c.name;
    if (*c.extra_request) {
      EXPECT_EQ(api(c.extra_request), 1) << c.name;
    }
  }
  // The file list is asked for the edition, twenty files at most.
  site->Latest(bg, "4", retail(), Channel::Stable);
  EXPECT_EQ(fake->Last(kAPI, "/v1/mods/4/files")->Query, "gameVersionTypeId=517&pageSize=20");

  EXPECT_TRUE(site->Latest(bg, "777", retail(), Channel::Stable).err.Is(ErrNotFound));
  // These are turned down before any request. "12x" and " 12" show that the whole text must be a
  // number, "1/../2" would otherwise become part of a request path, and the twenty nines do not
  // fit into 64 bits.
  for (const char* bad : {"abc", "12x", "", " 12", "1/../2", "+-1", "99999999999999999999"}) {
    fake->ResetCounts();
    EXPECT_EQ(site->Latest(bg, bad, retail(), Channel::Stable).err.text(),
              "неверный ID проекта CurseForge: " + core::Quote(bad));
    EXPECT_EQ(fake->Total(), 0) << bad;
  }
}

// Follows one release from the choice to the file on disk, so that the address and header Latest
// returns are proved by a real download with them.
TEST_F(CurseForgeTest, ReleaseRecordAndItsDownload) {
  cf->Add(CFProject{
      .id = 345678,
      .name = "Satchel Sorter",
      .slug = "satchel-sorter",
      .files = {{.id = 7301234, .displayName = "Satchel Sorter v3.4.1", .fileName = "SatchelSorter-v3.4.1.zip"}}});
  LatestResult r = site->Latest(bg, "345678", retail(), Channel::Stable);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  // The version comes from the display name "Satchel Sorter v3.4.1" with the project's name taken
  // off the front, not from the file name.
  EXPECT_EQ(dump(r.release),
            R"({"source":"curseforge","id":"345678","name":"Satchel Sorter",)"
            R"("url":"https://www.curseforge.com/wow/addons/satchel-sorter","version":"v3.4.1","fileId":"7301234",)"
            R"("fileName":"SatchelSorter-v3.4.1.zip","date":"2026-11-18T08:59:07.617Z","channel":"stable"})");
  EXPECT_EQ(r.release.DownloadURL, "https://edge.forgecdn.net/files/7301/234/SatchelSorter-v3.4.1.zip");
  EXPECT_EQ(r.release.Header, (Header{{"x-api-key", "TEST-KEY"}}));
  // The adapter offers no MD5 of its own; the one compared below is worked out from the downloaded
  // bytes.
  EXPECT_EQ(r.release.MD5, "");

  auto got = client->Download(bg, r.release.DownloadURL, r.release.Header, Path("a.zip"), 1 << 20);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->MD5, core::HexDigest(core::Digest::MD5, cf->Archive(345678, 7301234)));
  // The file host wants the key as well.
  auto refused = client->Download(bg, r.release.DownloadURL, {}, Path("b.zip"), 1 << 20);
  // Shows that the header is needed and that the download above did not succeed merely because the
  // file host lets everyone in.
  EXPECT_TRUE(IsStatus(refused.error(), {401})) << refused.error().text();
}

TEST_F(CurseForgeTest, AnAuthorWhoForbidsDownloadsByPrograms) {
  CFProject p = project(412233, {{.id = 7100001, .displayName = "1.2"}}, "Quest Helper");
  p.allowModDistribution = false;
  // With this value the release's page address is expected to be built from the slug. The slug is
  // "quest helper", so its space must appear as %20.
  p.websiteUrl = "-";
  cf->Add(p);

  auto found = site->Search(bg, "quest", retail());
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_TRUE((*found)[0].NoDownload);

  // Error and release come back together. The version and file id are still filled in, so an
  // update can be shown, while the address and header stay empty, so nothing can be fetched by
  // mistake.
  LatestResult r = site->Latest(bg, "412233", retail(), Channel::Stable);
  EXPECT_TRUE(r.err.Is(ErrNoDownload));
  EXPECT_EQ(r.err.text(), "автор запретил скачивание сторонними программами");
  EXPECT_EQ(r.release.Version, "1.2");
  EXPECT_EQ(r.release.FileID, "7100001");
  EXPECT_EQ(r.release.URL, "https://www.curseforge.com/wow/addons/quest%20helper");
  EXPECT_EQ(r.release.DownloadURL, "");
  EXPECT_TRUE(r.release.Header.empty());

  // In a batch the same id stands in both maps. A caller must not take an entry in Releases as a
  // sign that there is no error.
  BatchResult b = site->LatestBatch(bg, {"412233"}, retail(), Channel::Stable);
  EXPECT_EQ(b.Releases["412233"].FileID, "7100001");
  EXPECT_TRUE(b.Errors["412233"].Is(ErrNoDownload));
}

// The batch goes in steps: all projects in one request, then in one more the indexed files that
// did not come with them, and last a file list for each project still without a file.
TEST_F(CurseForgeTest, ABatchAnswersEveryIdWithTwoRequestsPlusOnePerProjectWithoutIndex) {
  // Indexed, so it is chosen first, but neither among the latest files nor served when asked for
  // by id. Only then does the project's file list lead to 5001.
  CFFile gone{.id = 5002, .fileDate = "2026-03-01T00:00:00Z", .inLatest = false, .served = false};
  CFFile older{.id = 5001, .fileDate = "2026-01-01T00:00:00Z", .indexed = false};
  // Gives project 300 an index for another edition only. Its Retail file below has no index, so
  // the file list is the one way to it.
  CFFile classic{.id = 3001, .types = {67408}};
  CFFile unindexed{.id = 3002, .types = {517}, .indexed = false};
  CFProject forbidden = project(600, {{.id = 6001}});
  forbidden.allowModDistribution = false;
  cf->Add(project(100, {{.id = 1001}}));
  cf->Add(project(200, {{.id = 2001, .inLatest = false}}));
  cf->Add(project(300, {classic, unindexed}));
  cf->Add(project(500, {gone, older}));
  cf->Add(forbidden);

  BatchResult b =
      site->LatestBatch(bg, {"100", "200", "300", "400", "abc", "500", "600", "0100"}, retail(), Channel::Stable);
  // Both maps are reduced to plain strings, so an id too many fails the comparison just like one
  // left out. Project 600 belongs in both.
  std::map<std::string, std::string> files, errors;
  for (const auto& [id, r] : b.Releases) files[id] = r.FileID;
  for (const auto& [id, e] : b.Errors) errors[id] = e.text();
  EXPECT_EQ(files, (std::map<std::string, std::string>{
                       {"100", "1001"},
                       {"0100", "1001"},  // the same project under another spelling
                       {"200", "2001"},   // from the batch of files
                       {"300", "3002"},   // no index for the edition: its file list
                       {"500", "5001"},   // the indexed file is gone: its file list
                       {"600", "6001"},
                   }));
  EXPECT_EQ(errors, (std::map<std::string, std::string>{
                        {"400", "аддон не найден на сайте"},
                        {"abc", "неверный ID проекта CurseForge: \"abc\""},
                        {"600", "автор запретил скачивание сторонними программами"},
                    }));
  EXPECT_TRUE(b.Errors["400"].Is(ErrNotFound));
  EXPECT_EQ(b.Releases["300"].ID, "300");

  EXPECT_EQ(api("/mods"), 1);
  // "100" and "0100" are the same number and are asked for once, though both spellings get an
  // answer. "abc" is left out, while 400 is sent because only the site can tell that it does not
  // exist.
  EXPECT_EQ(fake->Last(kAPI, "/v1/mods")->Body, R"({"modIds":[100,200,300,400,500,600]})");
  EXPECT_EQ(api("/mods/files"), 1);
  // Only the files whose records did not come with their projects: 2001 and 5002.
  EXPECT_EQ(fake->Last(kAPI, "/v1/mods/files")->Body, R"({"fileIds":[2001,5002]})");
  EXPECT_EQ(api("/mods/300/files"), 1);
  EXPECT_EQ(api("/mods/500/files"), 1);
  // One request for projects, one for files and two file lists. Answering eight ids takes four
  // requests in all.
  EXPECT_EQ(fake->Count(kAPI), 4);
}

// An error of the shared request must reach each id that was given; an id with neither a release
// nor an error would leave the caller without an answer for it.
TEST_F(CurseForgeTest, AFailedBatchReachesEveryGivenId) {
  struct Case {
    const char* name;
    Reply reply;
    std::string text;
    bool key_error;
  } cases[] = {
      {"server error", Reply{.status = 500, .body = "oops", .type = "text/plain"}, "api.curseforge.com ответил 500",
       false},
      {"key refused", Reply{.status = 403},
       "ключ не принят (403). Новый ключ начинает работать не сразу: подождите несколько минут. Если не заработал, "
       "скопируйте его заново или перевыпустите на " +
           kConsole,
       true},
      {"html", Reply{.body = "<html><body>Maintenance</body></html>", .type = "text/html"},
       "api.curseforge.com вернул непонятный ответ: ", false},
  };
  for (const auto& c : cases) {
    // Replaces the answer on every path until it is cleared, so it must be taken back before the
    // part below, which needs working projects.
    cf->Override(c.reply);
    BatchResult b = site->LatestBatch(bg, {"123", "abc"}, retail(), Channel::Stable);
    EXPECT_TRUE(b.Releases.empty()) << c.name;
    ASSERT_EQ(b.Errors.size(), 2u) << c.name;
    for (const char* id : {"123", "abc"}) {
      // Even "abc" reports the failed request here and not its own bad form, unlike in a batch
      // that gets through.
      EXPECT_TRUE(b.Errors[id].text().starts_with(c.text)) << c.name << ": " << b.Errors[id].text();
      EXPECT_EQ(IsKeyError(b.Errors[id]), c.key_error) << c.name;
    }
  }
  cf->Override(std::nullopt);

  // Only the batch of files fails: the projects that wait for it get its error.
  cf->Add(project(100, {{.id = 1001}}));
  cf->Add(project(200, {{.id = 2001, .inLatest = false}}));
  // Only this path fails. Project 100 has its file from the first request and is unaffected; 200
  // needs the second one and takes over its error.
  fake->Route(kAPI, "/v1/mods/files", Reply{.status = 502, .type = "text/plain"});
  BatchResult b = site->LatestBatch(bg, {"100", "200"}, retail(), Channel::Stable);
  EXPECT_EQ(b.Releases["100"].FileID, "1001");
  EXPECT_EQ(b.Errors["200"].text(), "api.curseforge.com ответил 502");
  EXPECT_FALSE(b.Releases.count("200"));

  fake->ResetCounts();
  // With no valid id left there is nothing to ask, so the request is skipped and not sent with an
  // empty list.
  BatchResult bad = site->LatestBatch(bg, {"abc"}, retail(), Channel::Stable);
  EXPECT_EQ(bad.Errors["abc"].text(), "неверный ID проекта CurseForge: \"abc\"");
  EXPECT_EQ(fake->Total(), 0);
}

TEST_F(CurseForgeTest, ARefusedKeyIsExplained) {
  cf->Add(project(100, {{.id = 1001}}));
  // Changes the key the site accepts, not the one the adapter sends, so "TEST-KEY" is now refused
  // everywhere.
  cf->SetKey("ANOTHER-KEY");
  LatestResult r = site->Latest(bg, "100", retail(), Channel::Stable);
  ASSERT_TRUE(IsKeyError(r.err)) << r.err.text();
  EXPECT_EQ(r.err.text(),
            "ключ не принят (403). Новый ключ начинает работать не сразу: подождите несколько минут. Если не "
            "заработал, скопируйте его заново или перевыпустите на " +
                kConsole);
  EXPECT_EQ(Short(r.err), "ключ не принят (403)");
  // Partial tells the two refusals apart: false when the key is not accepted at all, true below
  // when only search turns it down.
  EXPECT_FALSE(r.err.As<KeyError>()->Partial);
  EXPECT_TRUE(IsStatus(r.err, {403}));

  // A new key that search does not take yet: three tries, then the advice to search by number,
  // while releases are found.
  cf->SetKey("TEST-KEY");
  cf->RefuseSearch();
  auto found = site->Search(bg, "addon", retail());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(),
            "поиск пока не принимает этот ключ (403), хотя обновления по нему уже проверяются. У нового ключа поиск "
            "включается примерно через четверть часа. До тех пор аддон можно найти по номеру Project ID с его "
            "страницы на CurseForge: вставьте номер в поиск");
  EXPECT_EQ(Short(found.error()), "поиск пока не принимает ключ (403)");
  ASSERT_TRUE(IsKeyError(found.error()));
  EXPECT_TRUE(found.error().As<KeyError>()->Partial);
  // The first try and two more. The earlier call to Latest does not count here, because it never
  // goes to the search path.
  EXPECT_EQ(api("/mods/search"), 3);
  EXPECT_TRUE(site->Latest(bg, "100", retail(), Channel::Stable).err.ok());
}

TEST_F(CurseForgeTest, SearchIsRepeatedOnlyWhileTheKeyIsRefused) {
  // Atomic because the route's function and the test both touch them, and later a second thread
  // reads the count as well.
  std::atomic<int> calls{0};
  std::atomic<int> refusals{1};
  std::atomic<int> status{403};
  fake->Route(kAPI, "/v1/mods/search", [&](const FakeRequest&) {
    ++calls;
    // The count is compared before it goes down: with refusals at 1 the first call is refused and
    // the second gets the empty list, which makes two calls.
    if (refusals-- > 0) return Reply{.status = status.load()};
    return Reply{.body = R"({"data": [], "pagination": {"totalCount": 0}})"};
  });
  auto once_refused = site->Search(bg, "x", retail());
  EXPECT_TRUE(once_refused) << once_refused.error().text();
  EXPECT_EQ(calls.load(), 2);

  calls = 0;
  refusals = 1;
  status = 500;
  EXPECT_EQ(site->Search(bg, "x", retail()).error().text(), "api.curseforge.com ответил 500");
  // A 500 is no refusal of the key, so it is reported after the first try although a second would
  // have succeeded.
  EXPECT_EQ(calls.load(), 1);

  // The wait between tries ends with the request's context.
  calls = 0;
  refusals = 5;
  status = 401;
  // So long that the test can end in time only if cancelling really breaks off the wait.
  site->RetryWait = 1h;
  auto [ctx, cancel] = core::WithCancel(bg);
  std::atomic<bool> asked{true};
  // Cancels only after the request has arrived. Cancelling earlier could stop the search before it
  // was sent and would prove nothing about the wait between tries.
  std::thread stop([&, cancel = cancel] {
    // Ends the loop even if no request ever comes; the search is then cancelled all the same and
    // the test fails with a message instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    asked = calls.load() > 0;
    cancel();
  });
  auto got = site->Search(ctx, "x", retail());
  // Must come before reading `asked`, which the thread may still be writing, and before the
  // captured variables go out of scope.
  stop.join();
  ASSERT_TRUE(asked.load()) << "the search was never sent";
  EXPECT_TRUE(got.error().Is(core::ErrCanceled)) << got.error().text();
  EXPECT_EQ(calls.load(), 1);
}

// CheckKey returns a level and a text for the user and no error: "ok", "bad" when the key is
// refused outright, "partial" when some of the site takes it, "unknown" when the site could not
// tell.
TEST_F(CurseForgeTest, KeyCheckLevels) {
  const std::string ok = "Ключ принят, поиск и обновления работают.";
  struct Case {
    const char* name;
    std::function<void()> setup;
    KeyStatus want;
  } cases[] = {
      {"works", [] {}, {"ok", ok}},
      {"refused",
       [&] { cf->SetKey("ANOTHER-KEY"); },
       {"bad",
        "CurseForge не принимает этот ключ (403). Новый ключ начинает работать не сразу: подождите несколько минут и "
        "нажмите «Проверить». Если не заработал, скопируйте его заново из " +
            kConsole + " или перевыпустите."}},
      {"site down",
       [&] { cf->Override(Reply{.status = 500, .type = "text/plain"}); },
       {"unknown", "Не удалось проверить: api.curseforge.com ответил 500"}},
      {"known but not yet let to projects",
       [&] { cf->RefuseProjects(); },
       {"partial",
        "CurseForge узнаёт ключ, но ещё не пускает по нему к аддонам (403). У нового ключа это проходит за несколько "
        "минут."}},
      {"search refuses it",
       [&] { cf->RefuseSearch(); },
       {"partial",
        "Ключ принят: проверка обновлений и установка с CurseForge работают. Поиск CurseForge этот ключ пока "
        "отклоняет (403): у нового ключа он включается примерно через четверть часа. До тех пор аддон можно найти по "
        "номеру Project ID с его страницы: вставьте номер в поиск. Если поиск не заработает и через час, перевыпустите "
        "ключ на " +
            kConsole + "."}},
      {"search fails otherwise (last: its route stays)",
       [&] { fake->Route(kAPI, "/v1/mods/search", Reply{.status = 503, .type = "text/plain"}); },
       {"partial", "Ключ принят, но поиск CurseForge не ответил: api.curseforge.com ответил 503"}},
  };
  for (const auto& c : cases) {
    // The switches live in this object, so a new one clears them. Routes set directly on `fake`
    // are not cleared this way, which is why the case that sets one has to be last.
    cf = std::make_unique<FakeCurseForge>(*fake);  // a site without the switches of the case before
    c.setup();
    EXPECT_EQ(site->CheckKey(bg), c.want) << c.name;
  }
  // The probe: the game, a known project, one search entry.
  fake->ResetCounts();
  (void)site->CheckKey(bg);
  std::vector<std::string> asked;
  for (const auto& r : fake->Requests()) asked.push_back(r.Path + (r.Query.empty() ? "" : "?" + r.Query));
  // The order counts too: each step tells more than the one before, from whether the key is known
  // at all to whether projects and then search accept it. The search route of the last case still
  // answers 503 here, which does not change what is asked.
  EXPECT_EQ(asked, (std::vector<std::string>{"/v1/games/1", "/v1/mods/3358", "/v1/mods/search?gameId=1&pageSize=1"}));
}

TEST_F(CurseForgeTest, LookupAndSlugs) {
  cf->Add(CFProject{.id = 345678, .name = "Satchel Sorter", .slug = "satchel-sorter", .files = {{.id = 1}}});
  CFProject other_game = project(90, {{.id = 2}});
  // The project exists and the site would deliver it, but it belongs to another game. Lookup must
  // report it as not found, just like the unknown id 91.
  other_game.gameId = 432;
  cf->Add(other_game);

  auto a = site->Lookup(bg, "345678", testkit::FlavorByID("classic_era"));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->Name, "Satchel Sorter");
  EXPECT_EQ(a->Compat, "no");  // a file for Retail only
  EXPECT_TRUE(site->Lookup(bg, "90", retail()).error().Is(ErrNotFound));
  EXPECT_TRUE(site->Lookup(bg, "91", retail()).error().Is(ErrNotFound));
  EXPECT_EQ(site->Lookup(bg, "3358x", retail()).error().text(), "неверный ID проекта CurseForge: \"3358x\"");

  // The slug is sent as typed and compared without regard to letter case, so "Satchel-Sorter"
  // finds "satchel-sorter".
  auto id = site->ResolveSlug(bg, "Satchel-Sorter");
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "345678");
  EXPECT_EQ(fake->Last(kAPI, "/v1/mods/search")->Query, "gameId=1&slug=Satchel-Sorter");
  EXPECT_TRUE(site->ResolveSlug(bg, "nothing-here").error().Is(ErrNotFound));
  // The site's search may answer near misses: only the slug itself counts.
  fake->Route(kAPI, "/v1/mods/search",
              Reply{.body = "{\"data\": [" + cf->ProjectJSON(345678) + "], \"pagination\": {\"totalCount\": 1}}"});
  // The reply holds a real project whose slug only begins with "satchel". Taking the first entry
  // without comparing slugs would give the wrong addon.
  EXPECT_TRUE(site->ResolveSlug(bg, "satchel").error().Is(ErrNotFound));
}

TEST_F(CurseForgeTest, DetailsFromTheDescriptionAndTheScreenshots) {
  CFProject p = project(345678, {{.id = 1}}, "Satchel Sorter");
  p.summary = "Sorts your bags.";
  // The second address is plain http and must not turn up in the result; only https pictures are
  // passed on.
  p.screenshots = {"https://media.forgecdn.net/attachments/9/9/a.png", "http://insecure.example.org/b.png"};
  cf->Add(p);
  fake->Route(kAPI, "/v1/mods/345678/description", FakeSites::Fixture("curseforge/description.json"));
  auto d = site->Details(bg, "345678");
  ASSERT_TRUE(d) << d.error().text();
  // The description is expected as plain text: list entries become lines with a bullet and the
  // ampersand is a plain character.
  EXPECT_EQ(d->Description, "Satchel Sorter keeps your bags tidy & sorted.\n\n• Sorts bags\n• Sorts the bank");
  // The project's own screenshots come first, with their titles, followed by the pictures found in
  // the description, which have none. For those the one address serves as both thumbnail and full
  // picture.
  EXPECT_EQ(core::DumpJSON(core::Json(d->Screenshots)),
            R"([{"thumb":"https://media.forgecdn.net/attachments/9/9/a.png?thumb",)"
            R"("url":"https://media.forgecdn.net/attachments/9/9/a.png","title":"Screenshot"},)"
            R"({"thumb":"https://media.forgecdn.net/attachments/1/2/shot.png?a=1&b=2",)"
            R"("url":"https://media.forgecdn.net/attachments/1/2/shot.png?a=1&b=2"}])");

  // Without the long text the summary stands.
  fake->Route(kAPI, "/v1/mods/345678/description", Reply{.status = 500});
  // A failed description does not fail the call, as the project itself was read. The picture from
  // the description goes with it, so one screenshot remains instead of two.
  auto short_one = site->Details(bg, "345678");
  ASSERT_TRUE(short_one) << short_one.error().text();
  EXPECT_EQ(short_one->Description, "Sorts your bags.");
  EXPECT_EQ(short_one->Screenshots.size(), 1u);

  EXPECT_TRUE(site->Details(bg, "404").error().Is(ErrNotFound));
}

// The index sent is the page times 40, counted from zero: page 2 asks for index 80. `All` leaves
// out the edition, and an unknown order is treated like "popular", sortField 6.
TEST_F(CurseForgeTest, CataloguePages) {
  struct Case {
    BrowseQuery query;
    const char* flavor;
    const char* want;
  } cases[] = {
      {{.Sort = "popular"}, "retail", "gameId=1&gameVersionTypeId=517&index=0&pageSize=40&sortField=6&sortOrder=desc"},
      {{.Sort = "trending", .Category = "1011", .Page = 2},
       "mists",
       "categoryId=1011&gameId=1&gameVersionTypeId=79434&index=80&pageSize=40&sortField=2&sortOrder=desc"},
      {{.Sort = "updated", .All = true}, "retail", "gameId=1&index=0&pageSize=40&sortField=3&sortOrder=desc"},
      {{.Sort = "new"}, "retail", "gameId=1&gameVersionTypeId=517&index=0&pageSize=40&sortField=11&sortOrder=desc"},
      {{.Sort = "liked"}, "retail", "gameId=1&gameVersionTypeId=517&index=0&pageSize=40&sortField=12&sortOrder=desc"},
      {{.Sort = "whatever"}, "retail", "gameId=1&gameVersionTypeId=517&index=0&pageSize=40&sortField=6&sortOrder=desc"},
  };
  for (const auto& c : cases) {
    auto page = site->Browse(bg, c.query, testkit::FlavorByID(c.flavor));
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(fake->Last(kAPI, "/v1/mods/search")->Query, c.want) << c.want;
  }

  // Pages of the fake site's own search: 45 projects for Retail, one for Classic only.
  for (int i = 0; i < 45; ++i) {
    CFProject p = project(1000 + i, {{.id = 5000 + i}});
    // Downloads fall as ids rise, so in the popular order project 1000 is first and the split
    // between pages is known in advance.
    p.downloads = 1000 - i;
    cf->Add(p);
  }
  cf->Add(project(2000, {{.id = 6000, .types = {67408}}}));
  auto first = site->Browse(bg, {.Sort = "popular"}, retail());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->Addons.size(), 40u);
  EXPECT_EQ(first->Addons.front().ID, "1000");
  EXPECT_TRUE(first->More);
  auto second = site->Browse(bg, {.Sort = "popular", .Page = 1}, retail());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Addons.size(), 5u);
  EXPECT_FALSE(second->More);
  auto all = site->Browse(bg, {.Sort = "popular", .Page = 1, .All = true}, retail());
  ASSERT_TRUE(all);
  // Without the edition the Classic project counts too: 46 projects, 40 on the first page and 6 on
  // this one. It is still marked as not fitting Retail.
  EXPECT_EQ(all->Addons.size(), 6u);
  EXPECT_EQ(all->Addons.back().Compat, "no");

  // The site's search reaches 10,000 entries deep: page 249 is the last.
  std::string full = "{\"data\": [";
  // A full page with a total of 20000, whatever index is asked for. The end of paging can then
  // come only from the adapter's own limit, not from the site's total.
  for (int i = 0; i < 40; ++i) full += (i ? "," : "") + cf->ProjectJSON(1000 + i);
  full += "], \"pagination\": {\"totalCount\": 20000}}";
  fake->Route(kAPI, "/v1/mods/search", Reply{.body = full});
  // Page 249 starts at 9960 and ends exactly at 10000, so it is still asked for but offers no
  // more. Page 250 would start at 10000. Pages out of range give an empty page without an error or
  // a request; for 1 << 30 the index would not even fit into 32 bits.
  struct Depth {
    int page;
    std::size_t addons;
    bool more;
    int requests;
  } depths[] = {{248, 40, true, 1}, {249, 40, false, 1}, {250, 0, false, 0}, {-1, 0, false, 0}, {1 << 30, 0, false, 0}};
  for (const auto& d : depths) {
    fake->ResetCounts();
    auto page = site->Browse(bg, {.Sort = "popular", .Page = d.page}, retail());
    ASSERT_TRUE(page) << d.page << ": " << page.error().text();
    EXPECT_EQ(page->Addons.size(), d.addons) << d.page;
    EXPECT_EQ(page->More, d.more) << d.page;
    EXPECT_EQ(fake->Total(), d.requests) << d.page;
  }
  (void)site->Browse(bg, {.Sort = "popular", .Page = 249}, retail());
  EXPECT_EQ(fake->Last(kAPI, "/v1/mods/search")->Param("index"), "9960");

  fake->ResetCounts();
  // The category goes into the query as a number, so anything else is turned down before a request
  // is made.
  EXPECT_EQ(site->Browse(bg, {.Sort = "popular", .Category = "bags"}, retail()).error().text(),
            "неверная категория CurseForge: \"bags\"");
  EXPECT_EQ(fake->Total(), 0);
}

// The counts in this test build on each other and are never reset: each new number stands for
// exactly one more request.
TEST_F(CurseForgeTest, CategoriesAreKeptTwelveHoursForOneKey) {
  fake->Route(kAPI, "/v1/categories", FakeSites::Fixture("curseforge/categories.json"));
  auto cats = site->Categories(bg, retail());
  ASSERT_TRUE(cats) << cats.error().text();
  // The class is left out and is nobody's parent; an unlisted parent is none; by name, any case.
  EXPECT_EQ(
      dump(*cats),
      dump(std::vector<Category>{
          {.ID = "1011", .Name = "Bags & Inventory", .Icon = "https://media.forgecdn.net/avatars/6/32/635339.png"},
          {.ID = "1023", .Name = "Bank", .Parent = "1011"},
          {.ID = "1022", .Name = "libraries", .Icon = "https://media.forgecdn.net/avatars/6/40/635339.png"},
          {.ID = "1024", .Name = "Orphan"}}));
  EXPECT_EQ(fake->Last(kAPI, "/v1/categories")->Query, "gameId=1");

  ASSERT_TRUE(site->Categories(bg, testkit::FlavorByID("mists")));  // the list is the same for every flavor
  // One second short of twelve hours the kept list still serves. The two seconds added below take
  // it one second past, and the list is asked for again.
  clock.Advance(12h - 1s);
  ASSERT_TRUE(site->Categories(bg, retail()));
  EXPECT_EQ(api("/categories"), 1);
  clock.Advance(2s);
  ASSERT_TRUE(site->Categories(bg, retail()));
  EXPECT_EQ(api("/categories"), 2);
  SetKey("TEST-KEY-2");  // another key may see another list
  ASSERT_TRUE(site->Categories(bg, retail()));
  EXPECT_EQ(api("/categories"), 3);

  // Callers at the same time wait for one request.
  CurseForge fresh(
      *client, [] { return std::string("TEST-KEY"); }, clock);
  // Slows the answer down so that the four calls overlap. The adapter is a new one with nothing
  // kept, so without waiting for each other they would send up to four requests instead of one.
  fake->SetLatency(50ms);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { good += fresh.Categories(bg, retail()).ok() ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
  EXPECT_EQ(api("/categories"), 4);

  // A failure is not kept.
  fake->SetLatency(0ms);
  fake->Route(kAPI, "/v1/categories", Reply{.status = 403});
  CurseForge refused(
      *client, [] { return std::string("TEST-KEY"); }, clock);
  // The next call comes without moving the clock or changing the key, so it can succeed only if
  // the refusal was not kept like a list.
  EXPECT_TRUE(IsKeyError(refused.Categories(bg, retail()).error()));
  fake->Route(kAPI, "/v1/categories", FakeSites::Fixture("curseforge/categories.json"));
  EXPECT_TRUE(refused.Categories(bg, retail()));
}

// Whatever the site answers, every operation ends with an error, never a crash or a hang.
TEST_F(CurseForgeTest, AnswersThatAreNoAnswersAreErrors) {
  struct Case {
    const char* name;
    Reply reply;
    // Only the beginning is compared, because for an unreadable answer the details of the parser's
    // complaint follow.
    const char* text;  // how every error begins
  } cases[] = {
      {"server error", Reply{.status = 500, .body = "<h1>500</h1>", .type = "text/html"},
       "api.curseforge.com ответил 500"},
      {"rate limit", Reply{.status = 429, .type = "text/plain"},
       "api.curseforge.com ответил 429 (слишком много запросов, попробуйте позже)"},
      {"html page", Reply{.body = "<!doctype html><p>Just a moment...</p>", .type = "text/html"},
       "api.curseforge.com вернул непонятный ответ: "},
      {"empty body", Reply{.body = ""}, "api.curseforge.com вернул непонятный ответ: "},
      {"cut JSON", Reply{.body = R"({"data": [{"id": 1, "name": "A)"}, "api.curseforge.com вернул непонятный ответ: "},
      {"data of another kind", Reply{.body = R"({"data": "nothing"})"}, "api.curseforge.com вернул непонятный ответ: "},
      {"no data at all", Reply{.body = R"([1, 2, 3])"}, "api.curseforge.com вернул непонятный ответ: "},
      {"a project without id", Reply{.body = R"({"data": {"name": "A"}, "x": []})"},
       "api.curseforge.com вернул непонятный ответ: "},
      {"dropped connection", Reply{.body = std::string(4000, ' '), .cutAfter = 100}, "нет связи с api.curseforge.com"},
  };
  for (const auto& c : cases) {
    cf->Override(c.reply);
    // One reply serves every operation, whether it expects a single project or a list. Categories
    // is asked again in each case by the same adapter, which works only because failures are not
    // kept.
    std::vector<std::pair<std::string, core::Error>> errors = {
        {"Latest", site->Latest(bg, "345678", retail(), Channel::Stable).err},
        {"Lookup", site->Lookup(bg, "345678", retail()).error()},
        {"Details", site->Details(bg, "345678").error()},
        {"Categories", site->Categories(bg, retail()).error()},
        {"LatestBatch", site->LatestBatch(bg, {"345678"}, retail(), Channel::Stable).Errors["345678"]},
    };
    errors.emplace_back("Search", site->Search(bg, "x", retail()).error());
    errors.emplace_back("Browse", site->Browse(bg, {.Sort = "new"}, retail()).error());
    errors.emplace_back("ResolveSlug", site->ResolveSlug(bg, "x").error());
    for (const auto& [op, err] : errors) {
      EXPECT_TRUE(err.text().starts_with(c.text)) << c.name << ", " << op << ": " << err.text();
    }
    // CheckKey has no error to compare, so the test asks only that a broken answer is never taken
    // for a working key.
    EXPECT_NE(site->CheckKey(bg).Level, "ok") << c.name;
  }
}

// The key goes to the API host and to CurseForge's own file hosts, never anywhere else, and is
// never part of an address or of a message.
TEST_F(CurseForgeTest, TheKeyStaysOnItsOwnHosts) {
  CFProject p = project(100, {{.id = 1001, .fileName = "A.zip", .zip = "PK"}});
  p.screenshots = {"https://media.forgecdn.net/a.png"};
  cf->Add(p);
  // The project comes from CurseForge but its file lies elsewhere, so the release must carry the
  // address without the key.
  cf->Add(project(200, {{.id = 2001, .downloadUrl = "https://" + kOutside + "/elsewhere.zip"}}));
  cf->Add(project(300, {{.id = 3001, .fileName = "C.zip"}}));
  fake->Route(kOutside, "/elsewhere.zip", Reply{.body = "PK", .type = "application/zip"});
  fake->Route(kOutside, "/moved.zip", Reply{.body = "PK", .type = "application/zip"});
  // A file host that sends the download to another site.
  fake->Redirect("edge.forgecdn.net", "/files/3/1/C.zip", "https://" + kOutside + "/moved.zip");

  std::vector<core::Error> errors;
  (void)site->Search(bg, "addon", retail());
  (void)site->Details(bg, "100");
  (void)site->Categories(bg, retail());
  (void)site->CheckKey(bg);
  // 999 is no project of the fake, which puts at least one error into the collection searched at
  // the end.
  BatchResult b = site->LatestBatch(bg, {"100", "200", "300", "999"}, retail(), Channel::Stable);
  for (const auto& [_, e] : b.Errors) errors.push_back(e);
  for (const char* id : {"100", "200", "300"}) {
    const Release& r = b.Releases[id];
    // Project 300 starts on a host that gets the key and is then redirected to one that must not.
    // The client has to drop the header on the way, which the release alone could not show.
    auto got = client->Download(bg, r.DownloadURL, r.Header, Path(std::string(id) + ".zip"), 1 << 20);
    EXPECT_TRUE(got) << id << ": " << got.error().text();
  }
  cf->SetKey("ANOTHER-KEY");
  errors.push_back(site->Latest(bg, "100", retail(), Channel::Stable).err);
  // The site itself repeats the key in its answer. An error text that quoted the body would give
  // the key away.
  cf->Override(Reply{.status = 500, .body = "TEST-KEY", .type = "text/plain"});
  errors.push_back(site->Search(bg, "TEST", retail()).error());

  int keyed = 0;
  for (const auto& r : fake->Requests()) {
    // The leading dot matters, since without it a host whose name merely ends in the same letters
    // would pass as one of the site's own.
    const bool own = r.Host == kAPI || r.Host.ends_with(".forgecdn.net");
    if (r.HasHeader("x-api-key")) {
      ++keyed;
      EXPECT_TRUE(own) << r.Host << r.Path;
      EXPECT_EQ(r.Header("x-api-key"), "TEST-KEY");
    }
    EXPECT_EQ((r.Path + "?" + r.Query).find("TEST-KEY"), std::string::npos) << r.Path;
  }
  // Without this the loop would also pass if the header were never sent at all.
  EXPECT_GT(keyed, 8);
  // The direct download for 200 and the redirected one for 300. Both must really have arrived for
  // the header check above to say anything about this host.
  EXPECT_EQ(fake->Count(kOutside), 2);
  for (const auto& e : errors) EXPECT_EQ(e.text().find("TEST-KEY"), std::string::npos) << e.text();
}

}  // namespace
}  // namespace quorvane::source
