/*
 * Runs the GitHub adapter through the program's own HTTP client against scripted sites, and checks
 * which file it picks, what it tells the user and which requests it sends. A test first describes
 * repositories and catalogue rows to the fake, then calls the adapter, then often counts the
 * requests that arrived. The adapter, its client and the tests share one hand-moved clock, which
 * decides when kept answers expire. The token is read through a callback, so a test may change it
 * between calls. Answers are stored by the client, so a second adapter on the same client sees
 * what the first one fetched.
 */
#include "source/github/github.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/context.h"
#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "source/http/http.h"
#include "support/fake_github.h"
#include "support/fakesites.h"
#include "support/flavors.h"
#include "support/sandbox.h"
#include "wow/flavor.h"

namespace quorvane::source {
namespace {

using namespace std::chrono_literals;
using testkit::CatalogueRow;
using testkit::FakeGitHub;
using testkit::FakeSites;
using testkit::GitHubAsset;
using testkit::GitHubRelease;
using testkit::GitHubRepo;
using testkit::Reply;

// Requests in the fake's log are told apart by this host: it is the one that may receive the
// token.
const std::string kAPI = "api.github.com";
// Compared in full by the rate limit test and by the failed search test, so a change of wording
// has to be made here as well.
const std::string kNoTokenMsg =
    "без токена можно 60 запросов в час, и они закончились. Нужен ключ: бесплатный токен GitHub без прав "
    "(github.com/settings/tokens) поднимает лимит до 5000 в час. Без него проверка продолжится примерно через час";

// Dereferences the parse result unchecked, so it is for well-formed literals alone.
core::Time at(const char* rfc3339) { return *core::ParseRFC3339(rfc3339); }

// The body is a marker made from the name, not a real archive. That is enough here, because these
// tests look at the choice of a file and do not unpack one.
GitHubAsset zip(const std::string& name) { return {.name = name, .body = "PK-" + name}; }

class GitHubTest : public testkit::Sandbox {
 protected:
  // The order matters: the fake sites are installed before anything can send a request, the fake
  // GitHub is built on them, and the adapter takes a reference to the client. The cache folder
  // lies inside the sandbox, so the base class has to be set up first.
  void SetUp() override {
    Sandbox::SetUp();
    clock.Set(core::SystemClock().Now());  // the disk copies are dated by the real clock
    fake = std::make_unique<FakeSites>();
    fake->Install();
    gh = std::make_unique<FakeGitHub>(*fake);
    client = std::make_unique<Client>(Path("cache"), "Quorvane/test", clock);
    // The callback reads the member when it is called, so assigning to token in a test takes
    // effect without building a new adapter.
    site = std::make_unique<GitHub>(
        *client, [this] { return token; }, clock);
  }
  // Takes things down in the reverse order of SetUp. The adapter refers to the client and the fake
  // GitHub to the fake sites, so each user goes before what it uses, and the sandbox with the
  // cache folder goes last.
  void TearDown() override {
    site.reset();
    client.reset();
    gh.reset();
    fake.reset();
    Sandbox::TearDown();
  }

  // An id goes in as the user might write it; the fixtures mix cases, as with "a/one" asked for
  // "a/One".
  LatestResult latest(const std::string& id, std::string_view fl = "retail", Channel ch = Channel::Stable) {
    return site->Latest(bg, id, testkit::FlavorByID(fl), ch);
  }
  // The chosen file's name, or the error's text.
  std::string chosen(const std::string& id, std::string_view fl, Channel ch = Channel::Stable) {
    // The error is looked at first, and the "error: " prefix keeps its text from being taken for a
    // file name, so one table can list both outcomes.
    auto got = latest(id, fl, ch);
    return got.err ? "error: " + got.err.text() : got.release.FileName;
  }

  // Keeps the order of the results, so comparing these lists checks the ranking as well as the
  // contents.
  std::vector<std::string> ids(const std::vector<Addon>& addons) {
    std::vector<std::string> out;
    for (const auto& a : addons) out.push_back(a.ID);
    return out;
  }
  // Counts queries, not calls of Search: one call may send several, for instance two for retail
  // without a token.
  int searches() { return fake->Count(kAPI, "/search/repositories"); }
  int catalogueFetches() { return fake->Count(gh->CatalogueHost(), gh->CataloguePath()); }

  core::Context bg = core::Context::Background();
  // One clock for the client and all adapters. Moving it ages the stored catalogue and the kept
  // searches without any waiting.
  testkit::FakeClock clock;
  // Empty means no token. Blanks round it are allowed, and the adapter is expected to trim them
  // before use.
  std::string token;
  std::unique_ptr<FakeSites> fake;
  std::unique_ptr<FakeGitHub> gh;
  std::unique_ptr<Client> client;
  std::unique_ptr<GitHub> site;
};

// Optional abilities are found by casting the source to their interfaces. The adapter has the key
// check and the search for the same addon; the five other casts have to give null, or callers
// would start to use an ability it does not claim. Ready is true with an empty token, since GitHub
// can be used without one.
TEST_F(GitHubTest, TheManagersFactoryGivesTheWholeAdapter) {
  std::shared_ptr<Source> s = NewGitHub(
      *client, [] { return std::string(); }, clock);
  EXPECT_EQ(s->ID(), "github");
  EXPECT_EQ(s->Name(), "GitHub");
  EXPECT_EQ(s->Ready(), std::make_pair(true, std::string()));
  EXPECT_NE(std::dynamic_pointer_cast<KeyChecker>(s), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<SameFinder>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<SlugResolver>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<Describer>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<FolderMatcher>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<BatchSource>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<Browser>(s), nullptr);
}

// ---- Choosing the file ----

TEST_F(GitHubTest, AReleaseWithItsFileAsTheSiteShowsIt) {
  // The asset id is set by hand because it comes back as the FileID text, which is compared below.
  gh->Add({.fullName = "example/HotkeyHalo",
           .releases = {{.tag = "v2.8.3",
                         .published = "2026-11-02T18:03:45Z",
                         .body = "## v2.8.3\n- Fix stance bars",
                         .assets = {{.name = "HotkeyHalo-v2.8.3.zip", .id = 301000001}}}}});
  auto got = latest("example/HotkeyHalo");
  ASSERT_FALSE(got.err) << got.err.text();
  // The whole struct is compared, so fields left out here, such as Note and Raw, must have their
  // default values. The name is the part of the id after the slash, and the version is the tag.
  EXPECT_EQ(got.release, (Release{.Source = "github",
                                  .ID = "example/HotkeyHalo",
                                  .Name = "HotkeyHalo",
                                  .URL = "https://github.com/example/HotkeyHalo",
                                  .Version = "v2.8.3",
                                  .FileID = "301000001",
                                  .FileName = "HotkeyHalo-v2.8.3.zip",
                                  .Date = at("2026-11-02T18:03:45Z"),
                                  .Channel = "stable",
                                  .Changelog = "## v2.8.3\n- Fix stance bars",
                                  .DownloadURL = "https://github.com/example/HotkeyHalo/releases/download/v2.8.3/"
                                                 "HotkeyHalo-v2.8.3.zip"}));
  EXPECT_TRUE(got.release.Header.empty()) << "public downloads carry no token";
}

TEST_F(GitHubTest, FlavorWordsInFileNames) {
  // All three files are zips. Retail has to pass over the one marked classic and the one marked
  // nolib to reach the plain file.
  gh->Add({.fullName = "a/words",
           .releases = {
               {.tag = "1.0",
                .assets = {zip("MyAddon-1.0.zip"), zip("MyAddon-1.0-classic.zip"), zip("MyAddon-1.0-nolib.zip")}}}});
  gh->Add({.fullName = "a/hinted",
           .releases = {{.tag = "1.0", .assets = {zip("X-Mainline.zip"), zip("X-mists.zip"), zip("X-TBC.zip")}}}});
  // Two files, both marked for other flavors. Retail gets an error instead of a guess, in contrast
  // to a/single below, where one zip is all there is and notes.txt does not count.
  gh->Add({.fullName = "a/others-only",
           .releases = {{.tag = "1.0", .assets = {zip("Y-classic.zip"), zip("Y-wrath.zip")}}}});
  gh->Add(
      {.fullName = "a/single", .releases = {{.tag = "1.0", .assets = {zip("Z-classic.ZIP"), {.name = "notes.txt"}}}}});
  // The nolib file is listed first and still loses. Between N-a and N-b nothing decides but the
  // order in the release, so the earlier one is taken.
  gh->Add({.fullName = "a/nolib",
           .releases = {{.tag = "1.0", .assets = {zip("N-1.0-NoLib.zip"), zip("N-a.zip"), zip("N-b.zip")}}}});
  // Files in the states "starter" and "open" are passed over. S-new.zip would otherwise win by
  // standing first.
  gh->Add({.fullName = "a/states",
           .releases = {{.tag = "1.0",
                         .assets = {{.name = "S-new.zip", .state = "starter"},
                                    zip("S-old.zip"),
                                    {.name = "S-nourl.zip", .state = "open"}}}}});
  struct Case {
    const char* repo;
    const char* flavor;
    const char* want;
  } cases[] = {
      {"a/words", "retail", "MyAddon-1.0.zip"},
      {"a/words", "classic_era", "MyAddon-1.0-classic.zip"},
      {"a/words", "tbc", "MyAddon-1.0.zip"},  // no word of its own: the plain file
      {"a/hinted", "retail", "X-Mainline.zip"},
      {"a/hinted", "mists", "X-mists.zip"},
      {"a/hinted", "tbc", "X-TBC.zip"},
      {"a/hinted", "forever", "error: нет файла для этой версии игры"},
      {"a/others-only", "retail", "error: нет файла для этой версии игры"},
      {"a/single", "retail", "Z-classic.ZIP"},  // the only file is taken whatever its name says
      {"a/nolib", "retail", "N-a.zip"},
      {"a/states", "retail", "S-old.zip"},
  };
  // Goes through the table with the default stable channel; the repository and flavor are printed
  // because many rows share one expected text.
  for (const auto& c : cases) EXPECT_EQ(chosen(c.repo, c.flavor), c.want) << c.repo << " for " << c.flavor;
}

TEST_F(GitHubTest, ReleaseJSONDecidesAndRulesOutTheOtherFiles) {
  // The metadata of v3 gives one zip to mainline and mists, the other to classic and bcc, and
  // marks the third as nolib. The tbc flavor is served by the "bcc" entry. Nothing in v3 lists
  // "forever", so Addon-v3.zip is not offered for it despite its plain name, and the search goes
  // on to v2.
  gh->Add({.fullName = "pkg/Addon",
           .releases = {{.tag = "v3",
                         .assets = {zip("Addon-v3.zip"), zip("Addon-v3-classic.zip"), zip("Addon-v3-nolib.zip"),
                                    FakeGitHub::ReleaseJSON({{"Addon-v3.zip", {"mainline", "mists"}},
                                                             {"Addon-v3-classic.zip", {"classic", "bcc"}}},
                                                            {"Addon-v3-nolib.zip"})}},
                        {.tag = "v2",
                         .assets = {zip("Addon-v2.zip"), FakeGitHub::ReleaseJSON({{"Addon-v2.zip", {"forever"}}})}}}});
  // Only mainline listed, a zip present: Classic Era gets nothing from this release.
  gh->Add({.fullName = "pkg/MainlineOnly",
           .releases = {
               {.tag = "v9", .assets = {zip("M-v9.zip"), FakeGitHub::ReleaseJSON({{"M-v9.zip", {"mainline"}}})}}}});
  struct Case {
    const char* repo;
    const char* flavor;
    const char* want;
  } cases[] = {
      {"pkg/Addon", "retail", "Addon-v3.zip"},
      {"pkg/Addon", "mists", "Addon-v3.zip"},
      {"pkg/Addon", "classic_era", "Addon-v3-classic.zip"},
      {"pkg/Addon", "tbc", "Addon-v3-classic.zip"},
      {"pkg/Addon", "forever", "Addon-v2.zip"},  // the next release serves it
      {"pkg/MainlineOnly", "retail", "M-v9.zip"},
      {"pkg/MainlineOnly", "classic_era", "error: нет файла для этой версии игры"},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen(c.repo, c.flavor), c.want) << c.repo << " for " << c.flavor;

  // release.json comes without GitHub's headers, and each is read once.
  for (const auto& r : fake->Requests()) {
    // The API host is skipped because its requests do carry these headers; what is left are the
    // reads of release.json from the download host.
    if (r.Host == kAPI) continue;
    EXPECT_FALSE(r.HasHeader("Authorization")) << r.Host << r.Path;
    EXPECT_FALSE(r.HasHeader("X-GitHub-Api-Version")) << r.Host << r.Path;
  }
  // Three files are read in seven lookups: those of v3, v2 and v9. Later lookups of the same
  // release use the answer already held, so a higher number means it was fetched again.
  int metadata_reads = 0;
  for (const auto& r : fake->Requests()) metadata_reads += r.Path.ends_with("/release.json") ? 1 : 0;
  EXPECT_EQ(metadata_reads, 3);
}

TEST_F(GitHubTest, UnreadableReleaseJSONFallsBackToNames) {
  // The metadata is an HTML page here, so the choice goes by file names: B.zip for retail and
  // B-classic.zip for Classic Era.
  gh->Add(
      {.fullName = "pkg/Broken",
       .releases = {
           {.tag = "v1",
            .assets = {zip("B-classic.zip"), zip("B.zip"), {.name = "Release.JSON", .body = "<html>oops</html>"}}}}});
  // This metadata is valid JSON but lists no file. Taken at its word it would rule out E.zip for
  // everyone, so an empty list counts as no metadata.
  gh->Add(
      {.fullName = "pkg/Empty",
       .releases = {{.tag = "v1", .assets = {zip("E.zip"), {.name = "release.json", .body = R"({"releases": []})"}}}}});
  EXPECT_EQ(chosen("pkg/Broken", "retail"), "B.zip");
  EXPECT_EQ(chosen("pkg/Broken", "classic_era"), "B-classic.zip");
  EXPECT_EQ(chosen("pkg/Empty", "classic_era"), "E.zip");
}

// The channel sets the least stable release the user accepts, and a prerelease counts as beta. On
// stable, a/mixed goes past v3-beta and the draft to v2; on beta it takes v3-beta, the first in
// the list.
TEST_F(GitHubTest, PrereleasesAndChannels) {
  gh->Add({.fullName = "a/pre-only", .releases = {{.tag = "v2-beta", .prerelease = true, .assets = {zip("P-2.zip")}}}});
  gh->Add({.fullName = "a/mixed",
           .releases = {{.tag = "v3-beta", .prerelease = true, .assets = {zip("M-3.zip")}},
                        {.tag = "v2-draft", .draft = true, .assets = {zip("M-draft.zip")}},
                        {.tag = "v2", .assets = {zip("M-2.zip")}}}});
  // Expected when a stable user is given a prerelease for lack of anything else. On beta and alpha
  // the same file comes without a note, because the user asked for such releases.
  const std::string pre_note = "для этой версии игры есть только предварительный релиз";
  struct Case {
    const char* repo;
    Channel channel;
    const char* file;
    const char* rel_channel;
    std::string note;
  } cases[] = {
      {"a/pre-only", Channel::Stable, "P-2.zip", "beta", pre_note},
      {"a/pre-only", Channel::Beta, "P-2.zip", "beta", ""},
      {"a/pre-only", Channel::Alpha, "P-2.zip", "beta", ""},
      {"a/mixed", Channel::Stable, "M-2.zip", "stable", ""},
      {"a/mixed", Channel::Beta, "M-3.zip", "beta", ""},
  };
  for (const auto& c : cases) {
    auto got = latest(c.repo, "retail", c.channel);
    ASSERT_FALSE(got.err) << c.repo << ": " << got.err.text();
    EXPECT_EQ(got.release.FileName, c.file) << c.repo << " " << String(c.channel);
    EXPECT_EQ(got.release.Channel, c.rel_channel) << c.repo << " " << String(c.channel);
    EXPECT_EQ(got.release.Note, c.note) << c.repo << " " << String(c.channel);
  }
}

TEST_F(GitHubTest, SourceArchivesOfTagsAndBranches) {
  // A release with no files attached. The source archive of its tag stands in for them.
  gh->Add({.fullName = "a/tag-only", .releases = {{.tag = "v1.2", .published = "2026-03-01T10:00:00Z"}}});
  auto got = latest("a/tag-only");
  ASSERT_FALSE(got.err) << got.err.text();
  // The "tag:" prefix sets this id apart from an asset's number and from a bare commit hash, the
  // two other forms a FileID takes in these tests.
  EXPECT_EQ(got.release.FileID, "tag:v1.2");
  EXPECT_EQ(got.release.FileName, "tag-only-v1.2.zip");
  EXPECT_EQ(got.release.Note, "в релизе нет архива, берутся исходники тега");
  // Raw is set for source archives, both this one and the branch archive below, while for an
  // attached zip it stays false.
  EXPECT_TRUE(got.release.Raw);
  EXPECT_EQ(got.release.Channel, "stable");
  EXPECT_EQ(got.release.DownloadURL, "https://github.com/a/tag-only/archive/refs/tags/v1.2.zip");

  // Files, but none an addon archive: not a source archive either.
  gh->Add({.fullName = "a/no-zip", .releases = {{.tag = "v1", .assets = {{.name = "A.tar.gz"}}}}});
  EXPECT_EQ(chosen("a/no-zip", "retail"), "error: нет файла для этой версии игры");

  // No release at all (a draft does not count): the default branch's latest commit.
  gh->Add({.fullName = "Some/NoReleases",
           .defaultBranch = "dev",
           .commitSha = "8f2c1e0d9b7a6c5e4d3c2b1a0f9e8d7c6b5a4f3e",
           .commitDate = "2026-11-02T18:00:59Z",
           .releases = {{.tag = "draft", .draft = true, .assets = {zip("D.zip")}}}});
  got = latest("Some/NoReleases", "retail", Channel::Stable);
  ASSERT_FALSE(got.err) << got.err.text();
  // The version and the file name use the first seven digits of the hash, 8f2c1e0, while FileID
  // and the address carry all forty. The channel is alpha although stable was asked for, and the
  // note tells the user why.
  EXPECT_EQ(got.release, (Release{.Source = "github",
                                  .ID = "Some/NoReleases",
                                  .Name = "NoReleases",
                                  .URL = "https://github.com/Some/NoReleases",
                                  .Version = "dev@8f2c1e0",
                                  .FileID = "8f2c1e0d9b7a6c5e4d3c2b1a0f9e8d7c6b5a4f3e",
                                  .FileName = "NoReleases-8f2c1e0.zip",
                                  .Date = at("2026-11-02T18:00:59Z"),
                                  .Channel = "alpha",
                                  .Note = "у репозитория нет релизов, берётся ветка dev",
                                  .Raw = true,
                                  .DownloadURL = "https://github.com/Some/NoReleases/archive/"
                                                 "8f2c1e0d9b7a6c5e4d3c2b1a0f9e8d7c6b5a4f3e.zip"}));
  // The branch name comes from the repository's own answer, "dev" here, so the commit is asked for
  // under that name and once.
  EXPECT_EQ(fake->Count(kAPI, "/repos/Some/NoReleases/commits/dev"), 1);

  // A hash that is no hash never becomes an address.
  for (const char* sha : {"abc123", "../../other/repo", "8F2C1E0D9B7A"}) {
    // The hash becomes part of the download address. A value such as "../../other/repo" would lead
    // to another repository, so anything unlike a full lower-case hash ends in the same error as
    // having no file.
    gh->Add({.fullName = "a/odd-commit", .commitSha = sha});
    EXPECT_EQ(chosen("a/odd-commit", "retail"), "error: нет файла для этой версии игры") << sha;
  }
}

TEST_F(GitHubTest, RepositoryIdsAndMissingRepositories) {
  // The id is put into request paths, so its form is checked first: exactly one slash, both parts
  // filled, no query, fragment, blank, percent sign or non-ASCII letter, and no part that is just
  // dots. The message quotes the input as it came.
  for (const char* bad : {"", "owner", "owner/", "/repo", "a/b/c", "a/b?x=1", "a b/c", "a/b#c", "own\u00e9r/x", "a/..",
                          "../x", "./.", "a/%2e%2e"}) {
    auto got = latest(bad);
    EXPECT_EQ(got.err.text(), "неверный адрес репозитория: " + core::Quote(bad)) << bad;
  }
  EXPECT_EQ(fake->Total(), 0) << "a malformed id never reaches the site";

  auto got = latest("nobody/nothing");
  EXPECT_TRUE(got.err.Is(ErrNotFound)) << got.err.text();
  // Releases answered, the repository then gone: still not found.
  fake->Route(kAPI, "/repos/gone/away/releases", Reply{.body = "[]"});
  got = latest("gone/away");
  EXPECT_TRUE(got.err.Is(ErrNotFound)) << got.err.text();
}

// ---- ETags and rate limits ----

TEST_F(GitHubTest, RepeatedChecksAreRevalidated) {
  // a/one is settled by its list of releases, one request. a/branch has none and needs three: the
  // releases, the repository and the commit. That makes the four full answers counted below.
  gh->Add({.fullName = "a/one", .releases = {{.tag = "v1", .assets = {zip("One.zip")}}}});
  gh->Add({.fullName = "a/branch"});
  auto first = latest("a/one");
  auto first_branch = latest("a/branch");
  ASSERT_FALSE(first.err) << first.err.text();
  ASSERT_FALSE(first_branch.err) << first_branch.err.text();
  EXPECT_EQ(gh->Full(), 4);  // releases twice, repository, commit
  EXPECT_EQ(gh->NotModified(), 0);

  auto again = latest("a/one");
  auto again_branch = latest("a/branch");
  // The answers come without a body this time, so equal releases show that the stored bodies were
  // used.
  EXPECT_EQ(again.release, first.release);
  EXPECT_EQ(again_branch.release, first_branch.release);
  EXPECT_EQ(gh->Full(), 4);
  // All four requests are sent again and all four are answered as unchanged; the count of full
  // answers stays at 4.
  EXPECT_EQ(gh->NotModified(), 4);

  // A changed answer is read in full again.
  gh->Add({.fullName = "a/one", .releases = {{.tag = "v2", .assets = {zip("Two.zip")}}}});
  EXPECT_EQ(latest("a/one").release.Version, "v2");
  // One more full answer, for the list of releases. A repository with a release needs no second
  // request.
  EXPECT_EQ(gh->Full(), 5);
}

// Without a token GitHub counts even the answers without a body: a repository the catalogue
// lists is asked again only when the catalogue knows a newer release than the one kept.
TEST_F(GitHubTest, WithoutATokenTheCatalogueSparesUnchangedRepositories) {
  // Computed once, before the clock moves. Each new catalogue below moves the clock by a little
  // over twelve hours, so this time is about 44 hours old when used with the second one and still
  // counts as recent.
  const std::string seen_lately = core::FormatRFC3339(clock.Now() - std::chrono::hours(20));
  const std::string published = "2026-11-02T18:03:45Z";
  gh->Add({.fullName = "a/One", .releases = {{.tag = "v1", .published = published, .assets = {zip("One.zip")}}}});
  gh->Add({.fullName = "a/unlisted", .releases = {{.tag = "v1", .assets = {zip("Un.zip")}}}});
  // Sets the rows and then ages the copy held, so the next call loads them. The row of a/unlisted
  // has a dash for its last-seen time, and that repository is expected to be asked again all the
  // same.
  auto catalogue = [&](std::string updated, std::string seen) {
    gh->SetCatalogue({{.fullName = "a/One", .lastUpdated = updated, .lastSeen = seen},
                      {.fullName = "a/unlisted", .lastUpdated = "2020-01-01T00:00:00+00:00", .lastSeen = "-"}});
    clock.Advance(GitHub::kCatalogueAge + std::chrono::minutes(1));  // read anew
  };
  catalogue(published, seen_lately);
  // Adds answers with and without a body, because without a token both are charged against the
  // limit.
  auto asked = [&] { return gh->Full() + gh->NotModified(); };
  ASSERT_FALSE(latest("a/one").err);
  ASSERT_FALSE(latest("a/unlisted").err);
  const int first = asked();

  // Nothing newer in the catalogue: the kept answer, no request; unlisted: revalidated.
  EXPECT_EQ(latest("a/one").release.Version, "v1");
  // The catalogue's date equals that of the kept release. Equal is not newer, so no request is
  // due.
  EXPECT_EQ(asked(), first);
  EXPECT_FALSE(latest("a/unlisted").err);
  EXPECT_EQ(asked(), first + 1);

  // The catalogue knows a newer release: asked, and the new one found.
  gh->Add({.fullName = "a/One",
           .releases = {{.tag = "v2", .published = "2026-11-20T10:00:00Z", .assets = {zip("Two.zip")}}}});
  // The kept release is dated 2 November and the catalogue now says 20 November, so exactly one
  // request follows. After it the kept release has the catalogue's date, and the repeated call
  // sends nothing.
  catalogue("2026-11-20T10:00:00+00:00", seen_lately);
  EXPECT_EQ(latest("a/one").release.Version, "v2");
  EXPECT_EQ(asked(), first + 2);
  EXPECT_EQ(latest("a/one").release.Version, "v2");
  EXPECT_EQ(asked(), first + 2);

  // A catalogue that has not looked at the repository for days vouches for nothing.
  catalogue("2026-11-20T10:00:00+00:00", core::FormatRFC3339(clock.Now() - std::chrono::hours(24 * 4)));
  EXPECT_EQ(latest("a/one").release.Version, "v2");
  EXPECT_EQ(asked(), first + 3);

  // With a token an unchanged answer costs nothing against the limit: always revalidated.
  catalogue("2026-11-20T10:00:00+00:00", core::FormatRFC3339(clock.Now()));
  token = "ghp-test";
  gh->SetToken("ghp-test");
  EXPECT_EQ(latest("a/one").release.Version, "v2");
  EXPECT_EQ(asked(), first + 4);
}

TEST_F(GitHubTest, RateLimitsInTheUsersWords) {
  gh->Add({.fullName = "a/known", .releases = {{.tag = "v1", .assets = {zip("K.zip")}}}});
  // Asked once before the limit sets in, so that there is a stored answer to fall back on. a/new
  // is not asked, and so has none.
  ASSERT_FALSE(latest("a/known").err);
  gh->Add({.fullName = "a/new", .releases = {{.tag = "v1", .assets = {zip("N.zip")}}}});

  // GitHub uses both statuses for an exhausted limit, and the user should see the same text for
  // either.
  for (int status : {403, 429}) {
    gh->SetRateLimited(status);
    // A check answered before still stands on its stored answer.
    auto known = latest("a/known");
    EXPECT_FALSE(known.err) << status << ": " << known.err.text();
    EXPECT_EQ(known.release.FileName, "K.zip");

    // The second pass starts with the token set by the first one, so it has to be removed again.
    token.clear();
    auto got = latest("a/new");
    // Without a token this is a key error, because adding a token would help. The long text
    // explains how, the short one fits a list, and the status stays readable from the error.
    ASSERT_TRUE(IsKeyError(got.err)) << status << ": " << got.err.text();
    EXPECT_EQ(got.err.text(), kNoTokenMsg);
    EXPECT_EQ(Short(got.err), "лимит без токена исчерпан, нужен токен");
    EXPECT_FALSE(got.err.As<KeyError>()->Partial);
    EXPECT_TRUE(IsStatus(got.err, {status}));

    token = "  ghp_secret123 \n";
    got = latest("a/new");
    // With a token the limit is exhausted just the same, but another key is not the cure. So this
    // is an ordinary error that asks the user to wait.
    EXPECT_FALSE(IsKeyError(got.err));
    EXPECT_EQ(got.err.text(), "лимит запросов GitHub исчерпан, попробуйте позже");
    EXPECT_TRUE(IsStatus(got.err, {status}));
  }
}

TEST_F(GitHubTest, RefusedToken) {
  gh->Add({.fullName = "a/x", .releases = {{.tag = "v1", .assets = {zip("X.zip")}}}});
  // From here on the fake refuses any token but "right". The refusal has to come out as a key
  // error with a long and a short text, so that the user is led to the settings.
  gh->SetToken("right");
  token = "wrong";
  auto got = latest("a/x");
  ASSERT_TRUE(IsKeyError(got.err)) << got.err.text();
  EXPECT_EQ(got.err.text(), "токен не принят (401): замените или удалите его в настройках");
  EXPECT_EQ(Short(got.err), "токен не принят (401)");
}

TEST_F(GitHubTest, GarbageAnswersAreErrors) {
  // One reply per way an answer can go wrong. Bodies that are not the expected JSON share one
  // message, server failures name their status, and the cut reply, 1000 bytes of more than 200000,
  // counts as a broken connection and not as unreadable text.
  struct Case {
    const char* name;
    Reply reply;
    std::string want;  // the start of the error's text
  } cases[] = {
      {"html", Reply{.body = "<html><body>Unicorn!</body></html>", .type = "text/html"},
       "api.github.com вернул непонятный ответ"},
      {"empty", Reply{.body = ""}, "api.github.com вернул непонятный ответ"},
      {"truncated", Reply{.body = R"([{"tag_name": "v1", "assets": [{"na)"}, "api.github.com вернул непонятный ответ"},
      {"object instead of a list", Reply{.body = R"({"message": "odd"})"}, "api.github.com вернул непонятный ответ"},
      {"server error", Reply{.status = 500, .body = "oops"}, "api.github.com ответил 500"},
      {"bad gateway", Reply{.status = 502, .body = "<html>"}, "api.github.com ответил 502"},
      {"cut connection", Reply{.body = std::string(200000, ' ') + "[]", .cutAfter = 1000},
       "нет связи с api.github.com"},
  };
  for (const auto& c : cases) {
    fake->Route(kAPI, "/repos/a/garbage/releases", c.reply);
    auto got = latest("a/garbage");
    ASSERT_TRUE(got.err) << c.name;
    // The start of the text is compared, because what follows it is not part of the promise.
    EXPECT_TRUE(got.err.text().starts_with(c.want)) << c.name << ": " << got.err.text();
    // A faulty answer must not pass for a missing repository, which would tell the user that the
    // addon is gone.
    EXPECT_FALSE(got.err.Is(ErrNotFound)) << c.name;
  }
  // Members of the wrong type read as empty.
  fake->Route(kAPI, "/repos/a/garbage/releases",
              Reply{.body = R"([7, {"tag_name": 5, "draft": "yes", "assets": {"x": 1}}, {"tag_name": "v1",
                      "assets": [null, {"id": "12", "name": "G.zip", "browser_download_url": "https://github.com/g"}]}])"});
  // The number and the entry with a numeric tag give nothing, so the third entry is chosen. In it
  // the null asset is skipped, and an id written as text is taken like a number.
  auto got = latest("a/garbage");
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.release.FileID, "12");
  EXPECT_EQ(got.release.Version, "v1");
}

TEST_F(GitHubTest, TheTokenGoesToTheAPIHostAlone) {
  // The data makes the calls below reach each kind of request: a release with its release.json, a
  // branch without releases, the catalogue, the search and the key check.
  gh->Add({.fullName = "pkg/Addon",
           .releases = {{.tag = "v1", .assets = {zip("A.zip"), FakeGitHub::ReleaseJSON({{"A.zip", {"mainline"}}})}}}});
  gh->Add({.fullName = "pkg/Branch", .topics = {"wow-addon"}});
  gh->SetCatalogue({{.fullName = "pkg/Addon", .curseID = "55"}});
  // The blanks must be gone from the header sent, since the expected value below is exactly
  // "Bearer ghp_secret123".
  token = " ghp_secret123\t";
  ASSERT_FALSE(latest("pkg/Addon").err);
  ASSERT_FALSE(latest("pkg/Branch").err);
  EXPECT_EQ(site->FindSame(bg, "curseforge", "55", testkit::FlavorByID("retail")), "pkg/addon");
  ASSERT_TRUE(site->Search(bg, "addon", testkit::FlavorByID("retail")));
  EXPECT_EQ(site->CheckKey(bg).Level, "ok");

  int api = 0;
  for (const auto& r : fake->Requests()) {
    if (r.Host == kAPI) {
      ++api;
      EXPECT_EQ(r.Header("Authorization"), "Bearer ghp_secret123") << r.Path;
      EXPECT_EQ(r.Header("Accept"), "application/vnd.github+json") << r.Path;
      EXPECT_EQ(r.Header("X-GitHub-Api-Version"), "2022-11-28") << r.Path;
    } else {
      EXPECT_FALSE(r.HasHeader("Authorization")) << r.Host << r.Path;
    }
    // Authorization itself was checked above. The rest of the request, meaning other headers, path
    // and query, must not contain the token in any place.
    for (const auto& [k, v] : r.Headers) {
      if (k == "Authorization") continue;
      EXPECT_EQ(v.find("secret"), std::string::npos) << r.Host << " " << k;
    }
    EXPECT_EQ(r.Path.find("secret"), std::string::npos);
    EXPECT_EQ(r.Query.find("secret"), std::string::npos);
  }
  // Guards the loop, which would pass on an empty log. The two calls of Latest make four of these
  // requests, two lists of releases, a repository and a commit; the searches and the key check
  // make the rest.
  EXPECT_GE(api, 6);

  // Without a token there is no Authorization at all.
  token.clear();
  // The log still holds the requests sent with a token, so it has to be emptied before the header
  // is looked for again.
  fake->ResetCounts();
  ASSERT_FALSE(latest("pkg/Addon").err);
  for (const auto& r : fake->Requests()) EXPECT_FALSE(r.HasHeader("Authorization")) << r.Host << r.Path;

  // Nor in the texts of errors.
  token = "ghp_secret123";
  gh->SetRateLimited(403);
  auto got = latest("pkg/Other");
  EXPECT_EQ(got.err.text().find("secret"), std::string::npos);
}

TEST_F(GitHubTest, KeyCheck) {
  // With no token there is nothing to ask the site about, so the verdict comes without a request.
  token = "";
  EXPECT_EQ(site->CheckKey(bg), (KeyStatus{"none",
                                           "токен не задан: GitHub работает и без него, но с лимитом 60 "
                                           "запросов в час"}));
  EXPECT_EQ(fake->Total(), 0);

  token = " ghp_right ";
  // The limit given here is the one the message has to name. It is read from the answer to
  // /rate_limit.
  gh->SetToken("ghp_right", 5000);
  EXPECT_EQ(site->CheckKey(bg), (KeyStatus{"ok", "Токен принят, лимит 5000 запросов в час."}));
  EXPECT_EQ(fake->Last(kAPI)->Path, "/rate_limit");

  token = "ghp_wrong";
  EXPECT_EQ(site->CheckKey(bg), (KeyStatus{"bad",
                                           "GitHub не принимает этот токен (401). Замените его или удалите: "
                                           "без токена GitHub тоже работает."}));

  // A 403 says nothing sure about the token, so the level is "unknown". "bad" is kept for a 401,
  // where the site refuses the token itself.
  gh->SetRateLimited(403);
  EXPECT_EQ(site->CheckKey(bg),
            (KeyStatus{"unknown",
                       "Не удалось проверить: api.github.com ответил 403 (доступ запрещён: проверьте "
                       "ключ или лимит запросов)"}));
  // The limit is lifted first, so that the lost connection is the one cause of the next result.
  gh->SetRateLimited(0);
  fake->SetDown(kAPI);
  fake->Install();
  auto down = site->CheckKey(bg);
  EXPECT_EQ(down.Level, "unknown");
  EXPECT_TRUE(down.Message.starts_with("Не удалось проверить: нет связи с api.github.com")) << down.Message;
}

// ---- The catalogue ----

TEST_F(GitHubTest, CatalogueRowsAsAddonsWithTheirVerdicts) {
  gh->SetCatalogue({
      {.fullName = "Owner/Both",
       .name = "Raid Both",
       .description = "Raid, \"both\" kinds",
       .lastUpdated = "2026-01-21T18:03:37+00:00",
       .flavors = "bcc,classic",
       .curseID = "77",
       .wowiID = "88"},
      {.fullName = "owner/plain", .name = "Raid Plain", .lastUpdated = "2026-07-02T00:00:00+00:00"},
      {.fullName = "owner/main", .name = "Raid Main", .flavors = "mainline,mists"},
  });
  auto found = site->Search(bg, "raid", testkit::FlavorByID("retail"));
  ASSERT_TRUE(found) << found.error().text();
  std::map<std::string, Addon> by_id;
  // Collected by id, since this test is about the contents of the results and not about their
  // order.
  for (const auto& a : *found) by_id[a.ID] = a;
  ASSERT_EQ(by_id.size(), 3u);

  // The id is in lower case, while the author and the addresses keep the catalogue's spelling. The
  // row lists flavors and retail is not among them, so the verdict is "unlikely" and the note
  // names those listed. Ids on other sites go into SameAs under the site's name.
  EXPECT_EQ(by_id["owner/both"], (Addon{.Source = "github",
                                        .ID = "owner/both",
                                        .Name = "Raid Both",
                                        .Summary = "Raid, \"both\" kinds",
                                        .Author = "Owner",
                                        .URL = "https://github.com/Owner/Both",
                                        .Thumb = "https://github.com/Owner.png?size=96",
                                        .Updated = at("2026-01-21T18:03:37Z"),
                                        .Compat = "unlikely",
                                        .CompatNote = "в каталоге указаны только: bcc, classic",
                                        .SameAs = {{"curseforge", "77"}, {"wowi", "88"}}}));
  EXPECT_EQ(by_id["owner/plain"].Compat, "unknown");
  EXPECT_EQ(by_id["owner/plain"].CompatNote, "");
  EXPECT_EQ(by_id["owner/main"].Compat, "yes");

  // A flavor that began later: rows not updated since are ruled out; rows without flavors stay
  // unknown.
  found = site->Search(bg, "raid", testkit::FlavorByID("forever"));
  ASSERT_TRUE(found);
  by_id.clear();
  for (const auto& a : *found) by_id[a.ID] = a;
  EXPECT_EQ(by_id["owner/both"].Compat, "no");
  EXPECT_EQ(by_id["owner/both"].CompatNote, "не обновлялся с 21.01.2026");
  EXPECT_EQ(by_id["owner/plain"].Compat, "unknown");
  EXPECT_EQ(by_id["owner/main"].Compat, "no");
  // Two searches for different flavors, one download: the verdicts are worked out anew from the
  // rows held.
  EXPECT_EQ(catalogueFetches(), 1);
}

TEST_F(GitHubTest, SameAddonOnOtherSites) {
  // Both of the first two rows claim curseforge id 100, and the earlier one wins. The third row
  // holds placeholders, and asking for exactly those texts must find nothing.
  gh->SetCatalogue({{.fullName = "First/Alpha", .curseID = "100", .wagoID = "aNDmy96o"},
                    {.fullName = "second/beta", .curseID = "100", .wowiID = "5108"},
                    {.fullName = "third/placeholder", .curseID = "@project-id@", .wowiID = "-1"}});
  struct Case {
    const char* site;
    const char* id;
    const char* want;
  } cases[] = {
      {"curseforge", "100", "first/alpha"},
      {"wago", "aNDmy96o", "first/alpha"},
      {"wowi", "5108", "second/beta"},
      {"wago", "andmy96o", ""},
      {"curseforge", "1000", ""},
      {"tukui", "100", ""},
      {"curseforge", "", ""},
      {"curseforge", "@project-id@", ""},
      {"wowi", "-1", ""},
  };
  // Ids are compared with their case and in full, so "andmy96o" and "1000" find nothing. An
  // unknown site such as tukui gives an empty answer and no error.
  for (const auto& c : cases) {
    EXPECT_EQ(site->FindSame(bg, c.site, c.id, testkit::FlavorByID("retail")), c.want) << c.site << " " << c.id;
  }
  EXPECT_EQ(catalogueFetches(), 1);
}

TEST_F(GitHubTest, CatalogueKeptTwelveHours) {
  gh->SetCatalogue({{.fullName = "a/one", .curseID = "1"}});
  EXPECT_EQ(site->FindSame(bg, "curseforge", "1", testkit::FlavorByID("retail")), "a/one");

  // A new adapter (a restart) reads the disk copy.
  GitHub restarted(
      *client, [] { return std::string(); }, clock);
  EXPECT_EQ(restarted.FindSame(bg, "curseforge", "1", testkit::FlavorByID("retail")), "a/one");
  EXPECT_EQ(catalogueFetches(), 1);

  gh->SetCatalogue({{.fullName = "a/two", .curseID = "1"}});
  // The site already has the new rows. At 11 h 59 min the old ones still answer, and two minutes
  // later, at 12 h 1 min, the catalogue is loaded again.
  clock.Advance(11h + 59min);
  EXPECT_EQ(site->FindSame(bg, "curseforge", "1", testkit::FlavorByID("retail")), "a/one");
  EXPECT_EQ(catalogueFetches(), 1);
  clock.Advance(2min);
  EXPECT_EQ(site->FindSame(bg, "curseforge", "1", testkit::FlavorByID("retail")), "a/two");
  EXPECT_EQ(catalogueFetches(), 2);
}

TEST_F(GitHubTest, AnUnusableCatalogueKeepsTheOldOneSilently) {
  gh->SetCatalogue({{.fullName = "a/one", .curseID = "1"}});
  ASSERT_EQ(site->FindSame(bg, "curseforge", "1", testkit::FlavorByID("retail")), "a/one");

  // Malformed text in its place after 12 hours: the rows held before stay.
  clock.Advance(12h + 1min);
  // The quote is never closed, so decoding fails as a whole. Without the old rows to fall back on,
  // the addon would lose its counterpart.
  gh->SetCatalogueText("full_name,curse_id\n\"a/two,1\n");
  EXPECT_EQ(site->FindSame(bg, "curseforge", "1", testkit::FlavorByID("retail")), "a/one");
  EXPECT_EQ(catalogueFetches(), 2);
  // Asked again only after a while, not on every call.
  EXPECT_EQ(site->FindSame(bg, "curseforge", "1", testkit::FlavorByID("retail")), "a/one");
  // Still 2: the failed load is remembered as well, and the old rows answer until a pause has
  // passed.
  EXPECT_EQ(catalogueFetches(), 2);
}

TEST_F(GitHubTest, NoCatalogueAtAll) {
  for (int status : {500, 404}) {
    gh->SetCatalogueStatus(status);
    // A new adapter for each status, because the pause after a failed load belongs to the adapter.
    // Each makes three calls that need the catalogue and one attempt to load it, which gives 2 in
    // all.
    GitHub fresh(
        *client, [] { return std::string(); }, clock);
    EXPECT_EQ(fresh.FindSame(bg, "curseforge", "1", testkit::FlavorByID("retail")), "") << status;
    EXPECT_EQ(fresh.FindSame(bg, "curseforge", "1", testkit::FlavorByID("retail")), "") << status;
    auto found = fresh.Search(bg, "raid", testkit::FlavorByID("retail"));
    ASSERT_TRUE(found) << "a failed catalogue never fails a search";
    EXPECT_TRUE(found->empty());
  }
  EXPECT_EQ(catalogueFetches(), 2) << "one try per adapter within the retry pause";

  // After the pause the site is asked again, and a catalogue that came back is used.
  gh->SetCatalogueStatus(0);
  gh->SetCatalogue({{.fullName = "a/back", .curseID = "1"}});
  // The clock is not moved here. This adapter is new and has no failed attempt behind it, so it
  // asks at once.
  GitHub later(
      *client, [] { return std::string(); }, clock);
  EXPECT_EQ(later.FindSame(bg, "curseforge", "1", testkit::FlavorByID("retail")), "a/back");
}

TEST_F(GitHubTest, OneCatalogueLoadServesEveryoneWaiting) {
  gh->SetCatalogue({{.fullName = "a/one", .curseID = "1"}});
  // The delay keeps the first load running while the other threads arrive. Without it they might
  // find the rows already there, and the test would prove nothing about waiting.
  fake->SetLatency(100ms);
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Threads just count right answers in an atomic, and the checks follow once all are joined.
      if (site->FindSame(bg, "curseforge", "1", testkit::FlavorByID("retail")) == "a/one") ++right;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right, 8);
  EXPECT_EQ(catalogueFetches(), 1);
}

// ---- Search ----

TEST_F(GitHubTest, CatalogueAndTopicSearchesMerged) {
  // The catalogue knows the repository without flavors ("unknown"); the flavor's own topic
  // query finds it too ("yes"). Listed once, with "yes" and the catalogue's score.
  gh->SetCatalogue({{.fullName = "Dev/Raid-Alerts", .name = "Raid Alerts", .description = "alerts"}});
  gh->Add({.fullName = "Dev/Raid-Alerts", .description = "raid tools", .stars = 12, .topics = {"wow-forever"}});
  // Has the topic and the word "raid" but not "alerts", so it must be missing from the result.
  gh->Add({.fullName = "dev/raid-helper", .description = "", .stars = 3, .topics = {"wow-forever"}});
  auto found = site->Search(bg, "raid alerts", testkit::FlavorByID("forever"));
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_EQ(ids(*found), (std::vector<std::string>{"dev/raid-alerts"}));
  // One entry made of two: name and picture from the catalogue's row, the verdict and its note
  // from the repository's topic, and the stars too.
  const Addon& a = found->front();
  EXPECT_EQ(a.Compat, "yes");
  EXPECT_EQ(a.CompatNote, "тема репозитория: wow-forever");
  EXPECT_EQ(a.Name, "Raid Alerts");
  EXPECT_EQ(a.Stars, 12) << "filled from the repository";
  EXPECT_EQ(a.Thumb, "https://github.com/Dev.png?size=96");

  // Without a token a flavor with a topic runs only its own query.
  auto q = fake->Last(kAPI, "/search/repositories");
  ASSERT_TRUE(q);
  // The query for a flavor's own topic also looks at descriptions. The topic is narrow enough for
  // that, and archived repositories are left out.
  EXPECT_EQ(q->Param("q"), "raid alerts in:name,description topic:wow-forever archived:false");
  EXPECT_EQ(q->Param("per_page"), "20");
  EXPECT_EQ(searches(), 1);
}

// A flavor with its own topic asks for that one first of all and adds the two general topics when
// there is a token. Retail has no topic of its own here, so it sends the general pair even without
// a token. General queries look at names alone.
TEST_F(GitHubTest, LiveQueriesByFlavorAndToken) {
  struct Case {
    const char* flavor;
    const char* token;
    std::vector<std::string> queries;
  } cases[] = {
      {"forever", "", {"q in:name,description topic:wow-forever archived:false"}},
      {"forever",
       "tok",
       {"q in:name,description topic:wow-forever archived:false",
        "q in:name topic:world-of-warcraft-addon archived:false", "q in:name topic:wow-addon archived:false"}},
      {"retail",
       "",
       {"q in:name topic:world-of-warcraft-addon archived:false", "q in:name topic:wow-addon archived:false"}},
  };
  for (const auto& c : cases) {
    token = c.token;
    // A new adapter for each case. Two cases search for the same word and flavor, and a kept
    // result of the first would leave the second without requests.
    GitHub s(
        *client, [&] { return token; }, clock);
    fake->ResetCounts();
    ASSERT_TRUE(s.Search(bg, "q", testkit::FlavorByID(c.flavor)));
    std::vector<std::string> sent;
    for (const auto& r : fake->Requests()) {
      if (r.Path == "/search/repositories") sent.push_back(r.Param("q"));
    }
    // Both lists are sorted because the order in which the queries arrive is not part of the
    // check.
    std::sort(sent.begin(), sent.end());
    std::vector<std::string> want = c.queries;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sent, want) << c.flavor << " token=" << c.token;
  }
}

TEST_F(GitHubTest, SearchOrderAndVerdicts) {
  gh->SetCatalogue({{.fullName = "cat/bar-classic", .name = "Bar", .flavors = "classic"},         // unlikely, 10+100
                    {.fullName = "cat/bar-tools", .name = "Bar Tools", .flavors = "mainline"}});  // yes, 10+40
  gh->Add({.fullName = "gh/bar", .stars = 5, .topics = {"wow-addon"}});                           // unknown, 110
  gh->Add({.fullName = "gh/barn", .stars = 50, .topics = {"wow-addon"}});                         // unknown, 10+40
  gh->Add({.fullName = "gh/bar-forever", .stars = 1, .topics = {"wow-addon", "wow-forever"}});    // 10+40
  gh->Add({.fullName = "gh/more-bar", .stars = 9, .topics = {"world-of-warcraft-addon"}});        // 10+15
  gh->Add({.fullName = "gh/nothing", .description = "bar", .topics = {"wow-addon"}});             // not in the name
  // The verdict ranks before the score. bar-tools leads with "yes" at 50, ahead of gh/bar, unknown
  // at 110, and bar-classic comes last as "unlikely" despite its 110. barn and bar-forever are
  // level at 50 and follow their stars, 50 before 1. gh/nothing has the word in its description
  // alone and is not found.
  auto found = site->Search(bg, "bar", testkit::FlavorByID("retail"));
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(ids(*found), (std::vector<std::string>{"cat/bar-tools", "gh/bar", "gh/barn", "gh/bar-forever",
                                                   "gh/more-bar", "cat/bar-classic"}));

  // A repository carrying the flavor's own topic is taken for it, whatever query found it.
  token = "tok";
  found = site->Search(bg, "bar", testkit::FlavorByID("forever"));
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_FALSE(found->empty());
  EXPECT_EQ(found->front().ID, "gh/bar-forever");
  EXPECT_EQ(found->front().Compat, "yes");
  EXPECT_EQ(found->front().CompatNote, "тема репозитория: wow-forever");
}

TEST_F(GitHubTest, AtMostThirtyResults) {
  std::vector<CatalogueRow> rows;
  // All 45 names contain the word searched for, so the limit alone cuts the list to 30.
  for (int i = 0; i < 45; ++i)
    rows.push_back({.fullName = "o/many-" + std::to_string(i), .name = "Many " + std::to_string(i)});
  gh->SetCatalogue(rows);
  auto found = site->Search(bg, "many", testkit::FlavorByID("retail"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 30u);
}

TEST_F(GitHubTest, SearchesKeptTenMinutes) {
  gh->Add({.fullName = "gh/bar", .topics = {"wow-addon"}});
  ASSERT_TRUE(site->Search(bg, "bar", testkit::FlavorByID("retail")));
  // Two queries per search that reaches the site: 2 after the first, still 2 at nine minutes, 4
  // after another word, and 6 once the first result is eleven minutes old.
  EXPECT_EQ(searches(), 2);
  clock.Advance(9min);
  ASSERT_TRUE(site->Search(bg, "bar", testkit::FlavorByID("retail")));
  EXPECT_EQ(searches(), 2);
  ASSERT_TRUE(site->Search(bg, "other", testkit::FlavorByID("retail")));
  EXPECT_EQ(searches(), 4);
  clock.Advance(2min);
  ASSERT_TRUE(site->Search(bg, "bar", testkit::FlavorByID("retail")));
  EXPECT_EQ(searches(), 6);

  // Failures are not kept.
  gh->SetRateLimited(403);
  // The failed search adds two queries and the repeated one two more, from 6 to 10. Had the
  // failure been kept, the second call would have returned it without asking.
  EXPECT_FALSE(site->Search(bg, "fresh", testkit::FlavorByID("retail")));
  gh->SetRateLimited(0);
  ASSERT_TRUE(site->Search(bg, "fresh", testkit::FlavorByID("retail")));
  EXPECT_EQ(searches(), 10);
  // A query of blanks gives an empty result without reaching the site, as the unchanged count
  // shows.
  EXPECT_TRUE(site->Search(bg, "   ", testkit::FlavorByID("retail"))->empty());
  EXPECT_EQ(searches(), 10);
}

TEST_F(GitHubTest, AFailedLiveSearchFailsOnlyAnEmptyResult) {
  gh->SetCatalogue({{.fullName = "cat/bar", .name = "Bar"}});
  gh->SetRateLimited(429);
  // The row from the catalogue is enough to answer, so the refused live search is passed over in
  // silence.
  auto found = site->Search(bg, "bar", testkit::FlavorByID("retail"));
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(ids(*found), (std::vector<std::string>{"cat/bar"}));

  // No row matches this word, so there is nothing to show in place of the failure, and the user
  // gets the message about the token.
  found = site->Search(bg, "nothing", testkit::FlavorByID("retail"));
  ASSERT_FALSE(found);
  EXPECT_TRUE(IsKeyError(found.error()));
  EXPECT_EQ(found.error().text(), kNoTokenMsg);

  // Garbage in place of search answers.
  gh->SetRateLimited(0);
  fake->Route(kAPI, "/search/repositories", Reply{.body = "<html>", .type = "text/html"});
  found = site->Search(bg, "garbage", testkit::FlavorByID("retail"));
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().text().starts_with("api.github.com вернул непонятный ответ")) << found.error().text();
  fake->Route(kAPI, "/search/repositories",
              Reply{.body = R"({"items": [1, {"full_name": "not a repo", "name": "garbage"}, {"name": "garbage"},
                                 {"full_name": "ok/garbage-ok", "name": "garbage-ok", "stargazers_count": "7"}]})"});
  // The same word is searched again at once, which works because the failure was not kept. Of the
  // four items the number, the one without a slash and the one without a full name are skipped.
  // Stars written as text are read as the number 7.
  found = site->Search(bg, "garbage", testkit::FlavorByID("retail"));
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(ids(*found), (std::vector<std::string>{"ok/garbage-ok"}));
  EXPECT_EQ(found->front().Stars, 7);
}

}  // namespace
}  // namespace quorvane::source
