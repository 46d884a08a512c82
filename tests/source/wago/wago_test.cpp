/*
 * Runs the Wago adapter against fake HTTP sites and pins both the requests it sends and what it
 * makes of the answers. A fixture test routes a reply on FakeSites, calls Search, Latest or
 * CheckKey, then compares the result and often the recorded request. The key reaches the adapter
 * through a callback onto a fixture member, so a test changes the key by assigning that member.
 * Two plain tests feed the JSON model directly, and one test puts a stateful model of the site
 * behind the same client to follow a search through to a downloaded archive. A route must be set
 * before the call that needs it, and routing the same path again replaces the reply.
 */
#include "source/wago/wago.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/context.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "source/http/http.h"
#include "source/wago/wago_model.h"
#include "support/fake_wago.h"
#include "support/fakesites.h"
#include "support/flavors.h"
#include "support/sandbox.h"
#include "wow/flavor.h"

namespace quorvane::source {
namespace {

using testkit::FakeSites;
using testkit::Reply;

const std::string kHost = "addons.wago.io";
const std::string kSearch = "/api/external/addons/_search";
std::string projectPath(const std::string& id) { return "/api/external/addons/" + id; }
// Compared whole in some tests and as a prefix in FailuresOfTheSite, so it has to match the
// adapter's message letter for letter. A 403 reply is expected to give this same text.
const char* kRefused =
    "ключ не принят (401). Сторонним программам подходит только ключ доступа, который Wago выдаёт подписчикам на "
    "addons.wago.io/patreon";

// Dereferences the parse result unchecked, so pass only valid RFC 3339 literals.
core::Time at(const char* rfc3339) { return *core::ParseRFC3339(rfc3339); }

// A project answer whose "recent_release" holds the given members (raw JSON each).
std::string projectWith(const std::string& recent, const std::string& releases = "{}") {
  // The arguments are spliced in as raw JSON, without quoting or checks. That lets a case pass
  // "null", "[]" or an object with a broken member where a release table belongs.
  return R"({"id": "P1", "slug": "p-one", "display_name": "P One", "website_url": "https://addons.wago.io/addons/p-one",
             "releases": )" +
         releases + R"(, "recent_release": )" + recent + "}";
}
// An empty link means a default address built from the label: member("1.0", ...) links to
// ".../versions/1.0/download". A release without a link therefore cannot be made here, and such
// cases write their JSON by hand.
std::string member(const std::string& label, const std::string& created, const std::string& link = "") {
  std::string dl =
      link.empty() ? "https://addons.wago.io/api/external/addons/P1/versions/" + label + "/download" : link;
  return R"({"label": ")" + label + R"(", "created_at": ")" + created + R"(", "download_link": ")" + dl + R"("})";
}

// Gives each test its own sandbox directory, fake sites, client and adapter, so no cached answer
// or request count passes from one test to the next.
class WagoTest : public testkit::Sandbox {
 protected:
  // The order matters: the sandbox comes first because Path() names the cache directory inside it,
  // the fake is installed before any client exists, and the adapter needs a live client.
  void SetUp() override {
    Sandbox::SetUp();
    fake = std::make_unique<FakeSites>();
    fake->Install();
    client = NewClient(Path("cache"));
    // The callback reads the member at each call instead of capturing its value, so a test may
    // assign key after the adapter is built.
    site = std::make_unique<Wago>(*client, [this] { return key; });
  }
  // Takes things down in the reverse order of SetUp: the adapter goes before the client it was
  // given, and the sandbox goes last.
  void TearDown() override {
    site.reset();
    client.reset();
    fake.reset();
    Sandbox::TearDown();
  }

  // Every request that reached a fake site, with its headers, query and body as one text.
  std::vector<std::pair<std::string, std::string>> requestTexts() const {
    // The host is kept apart from the text so that a test can look for the key on some hosts and
    // not on others.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : fake->Requests()) {
      std::string text = r.Path + "?" + r.Query + "\n" + r.Body;
      for (const auto& [k, v] : r.Headers) text += "\n" + k + ": " + v;
      out.emplace_back(r.Host, text);
    }
    return out;
  }

  core::Context bg = core::Context::Background();
  // The blanks around the key are deliberate. Requests are expected to carry "Bearer TEST-KEY", so
  // every check of that header also checks that the key is trimmed.
  std::string key = "  TEST-KEY \n";
  std::unique_ptr<FakeSites> fake;
  std::unique_ptr<Client> client;
  std::unique_ptr<Wago> site;
};

// Optional abilities are found by casting the source to an interface. Only KeyChecker may succeed
// here, so giving the adapter another of these interfaces means changing this test.
TEST_F(WagoTest, TheManagersFactoryGivesSearchLatestAndTheKeyCheck) {
  std::shared_ptr<Source> s = NewWago(*client, [this] { return key; });
  EXPECT_EQ(s->ID(), "wago");
  EXPECT_EQ(s->Name(), "Wago Addons");
  EXPECT_NE(std::dynamic_pointer_cast<KeyChecker>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<Describer>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<FolderMatcher>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<BatchSource>(s), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<Browser>(s), nullptr);
}

TEST_F(WagoTest, WithoutAKeyNothingIsAsked) {
  // A key made of blanks has to count as no key at all. Each entry point is tried with both
  // values, and the total after the loop shows that neither round sent a request.
  for (const char* k : {"", " \t\r\n"}) {
    key = k;
    EXPECT_EQ(site->Ready(), std::make_pair(false, std::string("нужен API-ключ Wago Addons")));
    auto search = site->Search(bg, "halo", testkit::FlavorByID("retail"));
    ASSERT_FALSE(search.ok());
    EXPECT_TRUE(search.error().Is(ErrNeedKey));
    EXPECT_EQ(search.error().text(), "нужен API-ключ");
    EXPECT_TRUE(site->Latest(bg, "rNkq7z6L", testkit::FlavorByID("retail"), Channel::Stable).err.Is(ErrNeedKey));
    EXPECT_EQ(site->CheckKey(bg), (KeyStatus{"none", "ключ не задан"}));
  }
  EXPECT_EQ(fake->Total(), 0);
  // A key saved later counts at once.
  key = "TEST-KEY";
  // The same adapter object has just refused twice, so this fails if it remembers an earlier
  // answer about the key.
  EXPECT_EQ(site->Ready(), std::make_pair(true, std::string()));
}

TEST_F(WagoTest, SearchReadsEveryProjectWithAnID) {
  fake->Route(kHost, kSearch, FakeSites::Fixture("wago/search.json"));
  // The query holds characters that need escaping: in the request below the blanks become "+" and
  // "&" becomes "%26". The flavor "mists" is sent under the site's own name, "mop".
  auto got = site->Search(bg, "halo & co", testkit::FlavorByID("mists"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  // The comparison covers whole records, so a field left out of an initializer is expected to be
  // empty. The second project, for instance, must have no Summary and no Thumb.
  EXPECT_EQ(*got, (std::vector<Addon>{
                      {.Source = "wago",
                       .ID = "rNkq7z6L",
                       .Name = "Hotkey Halo",
                       .Summary = "Highlights the key you just pressed.",
                       .Author = "Brindlewick",
                       .URL = "https://addons.wago.io/addons/hotkey-halo",
                       .Thumb = "https://media.wago.io/thumbnails/rNkq7z6L.png",
                       .Downloads = 20411,
                       .Updated = at("2026-11-02T18:03:45Z"),
                       .Version = "v2.8.3",
                       .Compat = "yes"},
                      // Authors as objects, a fractional count, the page from the slug, and
                      // the newest of the recent releases (a time without a zone is UTC).
                      {.Source = "wago",
                       .ID = "Q7mZp2Xa",
                       .Name = "Raid Ledger",
                       .Author = "Aveline, Torvik",
                       .URL = "https://addons.wago.io/addons/raid-ledger",
                       .Downloads = 5120,
                       .Updated = at("2026-10-01T08:00:00Z"),
                       .Version = "0.9.1-beta",
                       .Compat = "yes"},
                      // Fields of other shapes read as nothing; a release without a link is none.
                      {.Source = "wago", .ID = "Zz9Yy8Xx", .Name = "Bare Bones", .Compat = "yes"},
                  }));
  auto req = fake->Last(kHost, kSearch);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Query, "game_version=mop&query=halo+%26+co");
  EXPECT_EQ(req->Header("Authorization"), "Bearer TEST-KEY");
  EXPECT_EQ(req->Header("Accept"), "application/json");
}

TEST_F(WagoTest, SearchAnswersAsAListOrInData) {
  const std::string one = R"({"id": "A1", "display_name": "One"})";
  // An empty list means no hits and succeeds, while a null or missing list is an unreadable answer
  // and fails. In the second case "data" has four members, but 5, null and "x" are no projects, so
  // the count is 1.
  struct Case {
    std::string body;
    std::optional<std::size_t> count;  // none: an error
  } cases[] = {
      {"[" + one + "]", 1},
      {R"({"data": [)" + one + R"(, 5, null, "x"]})", 1},
      {R"({"data": []})", 0},
      {"[]", 0},
      {R"({"data": null})", std::nullopt},
      {R"({"message": "Server Error"})", std::nullopt},
      {R"("text")", std::nullopt},
      {"42", std::nullopt},
  };
  for (const auto& c : cases) {
    fake->Route(kHost, kSearch, Reply{.body = c.body});
    auto got = site->Search(bg, "one", testkit::FlavorByID("retail"));
    if (c.count) {
      ASSERT_TRUE(got.ok()) << c.body << ": " << got.error().text();
      EXPECT_EQ(got->size(), *c.count) << c.body;
    } else {
      ASSERT_FALSE(got.ok()) << c.body;
      // Only the start is compared, because the end of the message depends on what kind of JSON
      // value was found.
      EXPECT_TRUE(got.error().text().starts_with("addons.wago.io вернул непонятный ответ: json: cannot read "))
          << got.error().text();
    }
  }
}

TEST_F(WagoTest, LatestChoosesByChannel) {
  // By date the four releases run 0.9-alpha (1 September), 1.0 (1 October), 1.1-beta (5 October),
  // 1.2-alpha (9 October). The expected choices below depend on this order, so changing one date
  // can change several cases.
  const std::string stable = member("1.0", "2026-10-01T00:00:00Z");
  const std::string beta = member("1.1-beta", "2026-10-05T00:00:00Z");
  const std::string alpha = member("1.2-alpha", "2026-10-09T00:00:00Z");
  const std::string old_alpha = member("0.9-alpha", "2026-09-01T00:00:00Z");
  // The newest release among those the asked channel admits wins; if it admits none, a less steady
  // one is given. With 1.0 and 1.1-beta on offer, Stable gives 1.0 and Beta gives 1.1-beta, which
  // is four days newer. Releases without a link drop out before this choice: the unlinked 2.0 is
  // the newest of its case, yet 1.1-beta is returned even to a caller asking for Stable.
  struct Case {
    const char* name;
    std::string body;
    Channel channel;
    std::string version;  // empty: ErrNoFile
    std::string channelText = "";
  } cases[] = {
      {"stable asked", projectWith(R"({"stable": )" + stable + R"(, "beta": )" + beta + "}"), Channel::Stable, "1.0",
       "stable"},
      {"beta asked, beta newer", projectWith(R"({"stable": )" + stable + R"(, "beta": )" + beta + "}"), Channel::Beta,
       "1.1-beta", "beta"},
      {"alpha admits beta", projectWith(R"({"stable": )" + stable + R"(, "beta": )" + beta + "}"), Channel::Alpha,
       "1.1-beta", "beta"},
      {"newer stable beats older alpha", projectWith(R"({"stable": )" + stable + R"(, "alpha": )" + old_alpha + "}"),
       Channel::Alpha, "1.0", "stable"},
      {"only alpha: the fallback", projectWith(R"({"alpha": )" + alpha + "}"), Channel::Stable, "1.2-alpha", "alpha"},
      {"channel names in any case", projectWith(R"({"BETA": )" + beta + R"(, "Stable": )" + stable + "}"),
       Channel::Beta, "1.1-beta", "beta"},
      {"any other name is stable", projectWith(R"({"release": )" + stable + R"(, "beta": )" + beta + "}"),
       Channel::Stable, "1.0", "stable"},
      {"equal times: the steadier",
       projectWith(R"({"alpha": )" + member("x-alpha", "2026-10-01T00:00:00Z") + R"(, "beta": )" +
                   member("x-beta", "2026-10-01T00:00:00Z") + R"(, "stable": )" + stable + "}"),
       Channel::Alpha, "1.0", "stable"},
      {"no link is no release",
       projectWith(R"({"stable": {"label": "2.0", "created_at": "2026-12-01T00:00:00Z"}, "beta": )" + beta + "}"),
       Channel::Stable, "1.1-beta", "beta"},
      {"a member that does not read",
       projectWith(R"({"stable": {"label": 2, "download_link": "https://addons.wago.io/x"},
                                                   "beta": )" +
                   beta + "}"),
       Channel::Stable, "1.1-beta", "beta"},
      {"recent first, releases when it holds none",
       projectWith(R"({"stable": {"label": "9"}, "beta": null})", R"({"stable": )" + stable + "}"), Channel::Stable,
       "1.0", "stable"},
      {"recent_release as a list", projectWith("[]", R"({"beta": )" + beta + "}"), Channel::Stable, "1.1-beta", "beta"},
      {"every link missing", projectWith(R"({"stable": {"label": "1"}, "beta": {"label": "2", "download_link": ""}})"),
       Channel::Alpha, ""},
      {"nothing at all", projectWith("null", "null"), Channel::Alpha, ""},
  };
  for (const auto& c : cases) {
    fake->Route(kHost, projectPath("P1"), Reply{.body = c.body});
    auto got = site->Latest(bg, "P1", testkit::FlavorByID("retail"), c.channel);
    // An empty version marks the cases without a usable release. There is nothing more to compare
    // in them, hence the continue.
    if (c.version.empty()) {
      EXPECT_TRUE(got.err.Is(ErrNoFile)) << c.name << ": " << got.err.text();
      continue;
    }
    ASSERT_FALSE(got.err) << c.name << ": " << got.err.text();
    EXPECT_EQ(got.release.Version, c.version) << c.name;
    EXPECT_EQ(got.release.Channel, c.channelText) << c.name;
  }
}

TEST_F(WagoTest, TheReleaseOfAProject) {
  fake->Route(kHost, projectPath("rNkq7z6L"), FakeSites::Fixture("wago/project.json"));
  auto got = site->Latest(bg, "rNkq7z6L", testkit::FlavorByID("forever"), Channel::Stable);
  ASSERT_FALSE(got.err) << got.err.text();
  // FileID joins the label and the creation time, so a file published again under the same label
  // at another time gets a different id. The key's header is part of the release because the
  // download is a separate request made by the caller.
  EXPECT_EQ(got.release, (Release{.Source = "wago",
                                  .ID = "rNkq7z6L",
                                  .Name = "Hotkey Halo",
                                  .URL = "https://addons.wago.io/addons/hotkey-halo",
                                  .Version = "v2.8.3",
                                  .FileID = "v2.8.3@2026-11-02T18:03:45.000000Z",
                                  .Date = at("2026-11-02T18:03:45Z"),
                                  .Channel = "stable",
                                  .Changelog = "## v2.8.3\n- Fixed the halo on stance bars",
                                  .DownloadURL = "https://addons.wago.io/api/external/addons/rNkq7z6L/versions/"
                                                 "9b8c7d/download",
                                  .Header = Header{{"Authorization", "Bearer TEST-KEY"}}}));
  auto req = fake->Last(kHost, projectPath("rNkq7z6L"));
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Query, "game_version=forever");
  EXPECT_EQ(req->Header("Authorization"), "Bearer TEST-KEY");

  // The same answer read for the Beta channel: the beta of 15 November is newer than the stable of
  // 2 November. It has no changelog, which must come out as an empty text and not as the stable
  // release's.
  got = site->Latest(bg, "rNkq7z6L", testkit::FlavorByID("retail"), Channel::Beta);
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.release.FileID, "v2.9.0-beta1@2026-11-15T10:00:00.000000Z");
  EXPECT_EQ(got.release.Changelog, "");
  EXPECT_EQ(fake->Last(kHost, projectPath("rNkq7z6L"))->Query, "game_version=retail");

  // Ids are one path segment of the request.
  fake->Route(kHost, projectPath("a/b c"), FakeSites::Fixture("wago/project.json"));
  // The slash belongs to the id and must not split the path. The reply is the other project's
  // fixture, and the release still has to carry the id that was asked for.
  got = site->Latest(bg, "a/b c", testkit::FlavorByID("retail"), Channel::Stable);
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.release.ID, "a/b c");
  // An empty or dotted segment would make the address name something other than a project, so
  // these ids are refused before a request is sent. The counts are reset each time so that the
  // zero speaks for this id alone.
  for (const char* id : {"", ".", ".."}) {
    fake->ResetCounts();
    got = site->Latest(bg, id, testkit::FlavorByID("retail"), Channel::Stable);
    EXPECT_EQ(got.err.text(), "неверный ID Wago Addons: " + core::Quote(id));
    EXPECT_EQ(fake->Total(), 0) << id;
  }
}

TEST_F(WagoTest, TheKeyGoesWithDownloadsFromTheSiteOnly) {
  // The key goes along only over https and only to wago.io or a host below it, compared without
  // regard to case. The match has to respect the dot: "cdn.WAGO.io" qualifies, "notwago.io" merely
  // ends in the same letters, and "wago.io.evil.test" merely starts with them.
  struct Case {
    std::string link;
    bool key;
  } cases[] = {
      {"https://addons.wago.io/api/external/addons/P1/versions/1/download", true},
      {"https://wago.io/files/1.zip", true},
      {"https://cdn.WAGO.io/files/1.zip", true},
      {"http://addons.wago.io/files/1.zip", false},
      {"https://notwago.io/files/1.zip", false},
      {"https://wago.io.evil.test/files/1.zip", false},
      {"https://cdn.example.com/wago.io/1.zip", false},
  };
  for (const auto& c : cases) {
    // The creation time is empty, so this also shows that an undated release is still chosen and
    // gets the zero time as its date.
    fake->Route(kHost, projectPath("P1"), Reply{.body = projectWith(R"({"stable": )" + member("1", "", c.link) + "}")});
    auto got = site->Latest(bg, "P1", testkit::FlavorByID("retail"), Channel::Stable);
    ASSERT_FALSE(got.err) << c.link << ": " << got.err.text();
    EXPECT_EQ(got.release.DownloadURL, c.link);
    EXPECT_EQ(got.release.Header.Has("Authorization"), c.key) << c.link;
    EXPECT_EQ(got.release.Date, core::ZeroTime());
  }
}

TEST_F(WagoTest, FailuresOfTheSite) {
  // One reply is served to both Search and Latest. The text applies to Search in every row, but to
  // Latest only when no sentinel is set: for 404 Search reports the status, while Latest reports
  // ErrNotFound. "truncated" arrives whole with broken JSON and is unreadable, whereas "cut
  // connection" breaks off in transfer and counts as a lost connection.
  struct Case {
    const char* name;
    Reply reply;
    const core::Sentinel* latest;  // the sentinel Latest gives, if any
    std::string text;              // the start of the error's text otherwise
    bool keyError = false;
  } cases[] = {
      {"401", Reply{.status = 401, .body = R"({"message":"Unauthenticated."})"}, nullptr, kRefused, true},
      {"403", Reply{.status = 403, .body = "Forbidden", .type = "text/plain"}, nullptr, kRefused, true},
      {"404", Reply{.status = 404, .body = R"({"message":"Not Found"})"}, &ErrNotFound, "addons.wago.io ответил 404"},
      {"429", Reply{.status = 429}, nullptr, "addons.wago.io ответил 429 (слишком много запросов, попробуйте позже)"},
      {"500", Reply{.status = 500, .body = "oops"}, nullptr, "addons.wago.io ответил 500"},
      {"html", Reply{.body = "<html>maintenance</html>", .type = "text/html"}, nullptr,
       "addons.wago.io вернул непонятный ответ: "},
      {"empty", Reply{.body = ""}, nullptr, "addons.wago.io вернул непонятный ответ: "},
      {"truncated", Reply{.body = R"({"data": [{"id": "A1", "display_name": "On)"}, nullptr,
       "addons.wago.io вернул непонятный ответ: "},
      {"cut connection", Reply{.body = R"({"data": []})", .cutAfter = 5}, nullptr, "нет связи с addons.wago.io"},
  };
  for (const auto& c : cases) {
    fake->Route(kHost, kSearch, c.reply);
    fake->Route(kHost, projectPath("P1"), c.reply);
    auto search = site->Search(bg, "x", testkit::FlavorByID("retail"));
    ASSERT_FALSE(search.ok()) << c.name;
    EXPECT_TRUE(search.error().text().starts_with(c.text)) << c.name << ": " << search.error().text();
    EXPECT_EQ(IsKeyError(search.error()), c.keyError) << c.name;
    auto latest = site->Latest(bg, "P1", testkit::FlavorByID("retail"), Channel::Stable);
    ASSERT_TRUE(latest.err) << c.name;
    if (c.latest) {
      EXPECT_TRUE(latest.err.Is(*c.latest)) << c.name << ": " << latest.err.text();
    } else {
      EXPECT_TRUE(latest.err.text().starts_with(c.text)) << c.name << ": " << latest.err.text();
    }
    // A failing site says nothing about whether a file exists or a key is set, so neither of those
    // sentinels may appear, and the key must not leak into a message.
    for (const core::Error* err : std::initializer_list<const core::Error*>{&search.error(), &latest.err}) {
      EXPECT_FALSE(err->Is(ErrNoFile) || err->Is(ErrNeedKey)) << c.name;
      EXPECT_EQ(err->text().find("TEST-KEY"), std::string::npos) << c.name;
    }
  }
  // A refused key: the full explanation, a short form for lists, and the status still there.
  fake->Route(kHost, kSearch, Reply{.status = 401, .body = R"({"message":"Unauthenticated."})"});
  auto got = site->Search(bg, "x", testkit::FlavorByID("retail"));
  EXPECT_EQ(got.error().text(), kRefused);
  EXPECT_EQ(Short(got.error()), "ключ не принят (401)");
  EXPECT_FALSE(got.error().As<KeyError>()->Partial);
  // The status has to stay reachable behind the translated message, so that callers can still test
  // for 401.
  EXPECT_TRUE(IsStatus(got.error(), {401}));

  // A project answer that is JSON but no project is no verdict.
  fake->Route(kHost, projectPath("P1"), Reply{.body = R"([{"id": "P1"}])"});
  // The list does hold an object with the right id, but Latest must not look inside it.
  auto latest = site->Latest(bg, "P1", testkit::FlavorByID("retail"), Channel::Stable);
  EXPECT_EQ(latest.err.text(), "addons.wago.io вернул непонятный ответ: json: cannot read a list as an addon");
}

TEST_F(WagoTest, KeyCheck) {
  // The key is checked by running a small search. 401 and 403 condemn the key, while a 502 leaves
  // the verdict "unknown", so an outage does not make a good key look bad.
  struct Case {
    Reply reply;
    KeyStatus want;
  } cases[] = {
      {Reply{.body = R"({"data": []})"}, {"ok", "Ключ принят."}},
      {Reply{.status = 401, .body = R"({"message":"Unauthenticated."})"},
       {"bad",
        "Wago Addons не принимает этот ключ (401), так же как любую случайную строку. Сторонним программам подходит "
        "только ключ доступа, который Wago выдаёт подписчикам на addons.wago.io/patreon; ключ разработчика для "
        "загрузки своих аддонов сюда не годится."}},
      {Reply{.status = 403},
       {"bad",
        "Wago Addons не принимает этот ключ (401), так же как любую случайную строку. Сторонним программам подходит "
        "только ключ доступа, который Wago выдаёт подписчикам на addons.wago.io/patreon; ключ разработчика для "
        "загрузки своих аддонов сюда не годится."}},
      {Reply{.status = 502}, {"unknown", "Не удалось проверить: addons.wago.io ответил 502"}},
  };
  for (const auto& c : cases) {
    fake->Route(kHost, kSearch, c.reply);
    EXPECT_EQ(site->CheckKey(bg), c.want) << c.reply.status;
    auto req = fake->Last(kHost, kSearch);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->Query, "game_version=retail&query=details");
    EXPECT_EQ(req->Header("Authorization"), "Bearer TEST-KEY");
  }
  fake->SetDown(kHost);
  KeyStatus down = site->CheckKey(bg);
  EXPECT_EQ(down.Level, "unknown");
  EXPECT_TRUE(down.Message.starts_with("Не удалось проверить: нет связи с addons.wago.io: ")) << down.Message;

  auto [ctx, cancel] = core::WithCancel(bg);
  cancel();
  // The host is still down from the step above, yet the message must name the cancelled context
  // and not the lost connection.
  EXPECT_EQ(site->CheckKey(ctx), (KeyStatus{"unknown", "Не удалось проверить: context canceled"}));
}

TEST(WagoModel, ReleaseTimes) {
  // A time without a zone is read only in the form with a blank and seconds, and is then taken as
  // UTC; the same time with a "T" is refused. Offsets are converted: 18:03:45.5+02:00 becomes
  // 16:03:45.5Z. Month 13 gives the zero time and does not roll over into the next year.
  struct Case {
    const char* text;
    const char* want;  // RFC 3339, or null for the zero time
  } cases[] = {
      {"2026-11-02T18:03:45.000000Z", "2026-11-02T18:03:45Z"},
      {"2026-11-02T18:03:45Z", "2026-11-02T18:03:45Z"},
      {"2026-11-02T18:03:45.5+02:00", "2026-11-02T16:03:45.5Z"},
      {"2024-05-01 10:20:30", "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30", nullptr},
      {"2024-05-01 10:20", nullptr},
      {"2024-05-01", nullptr},
      {"2024-13-01 10:20:30", nullptr},
      {"", nullptr},
      {"yesterday", nullptr},
  };
  for (const auto& c : cases) {
    // at() is called only when a time is expected, since it cannot take a null or unreadable text.
    EXPECT_EQ(parseWagoTime(c.text), c.want ? at(c.want) : core::ZeroTime()) << c.text;
  }
}

TEST(WagoModel, Authors) {
  // The list must be all texts or all objects, with nulls and empty names passed over. ["A", null,
  // ""] gives "A", but the mixed ["A", {"name": "B"}] gives nothing at all, and so does a name
  // that is a number.
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"(["A", "B"])", "A, B"},
      {R"([{"name": "A"}, {"name": ""}, {"name": "B"}])", "A, B"},
      {R"([{"name": "A"}, null, {"id": 5}])", "A"},
      {R"(["A", null, ""])", "A"},
      {R"(["A", {"name": "B"}])", ""},
      {R"([{"name": 7}])", ""},
      {R"("A")", ""},
      {R"({"name": "A"})", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    // The model reads a whole project, so each value is spliced into a minimal one.
    auto v = core::ParseJSON(std::string(R"({"id": "x", "authors": )") + c.json + "}");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(addon(readWagoAddon(*v)).Author, c.want) << c.json;
  }
}

// The fake site model: search, project and download in the site's shapes, behind the key.
class FakeWagoTest : public WagoTest {};

TEST_F(FakeWagoTest, ServesProjectsAndArchivesToTheRightKeyOnly) {
  // Built on the fixture's own FakeSites, so the client and adapter from SetUp reach this model
  // without further wiring.
  testkit::FakeWago wago(*fake);
  // Files are grouped by edition and then by channel. The retail beta is newer than the stable
  // release but still pending, which the search and download steps below rely on.
  wago.Add(
      {.id = "rNkq7z6L",
       .slug = "hotkey-halo",
       .name = "Hotkey Halo",
       .authors = {"Brindlewick"},
       .folders = {"HotkeyHalo", "HotkeyHalo_Config"},
       .files = {{"retail",
                  {{"stable", {.label = "v2.8.3"}},
                   {"beta", {.label = "v2.9.0-beta1", .created = "2026-11-15T10:00:00.000000Z", .pending = true}}}},
                 {"classic", {{"stable", {.label = "v2.8.3-classic"}}}}}});
  wago.Add({.id = "Q7mZp2Xa",
            .slug = "raid-ledger",
            .name = "Raid Ledger",
            .files = {{"classic", {{"stable", {.label = "1"}}}}}});

  auto found = site->Search(bg, "HALO", testkit::FlavorByID("retail"));
  ASSERT_TRUE(found.ok()) << found.error().text();
  ASSERT_EQ(found->size(), 1u);
  // Search shows the newest recent release, even one that is still pending.
  EXPECT_EQ(found->front().Version, "v2.9.0-beta1");
  EXPECT_EQ(found->front().URL, "https://addons.wago.io/addons/hotkey-halo");
  // The empty query matches both projects, and both have files under "classic", which is what
  // "classic_era" asks for.
  EXPECT_EQ(site->Search(bg, "", testkit::FlavorByID("classic_era"))->size(), 2u);

  auto stable = site->Latest(bg, "rNkq7z6L", testkit::FlavorByID("retail"), Channel::Stable);
  ASSERT_FALSE(stable.err) << stable.err.text();
  EXPECT_EQ(stable.release.Version, "v2.8.3");
  auto dl = client->Download(bg, stable.release.DownloadURL, stable.release.Header, Path("a.zip"), 1 << 20);
  ASSERT_TRUE(dl.ok()) << dl.error().text();
  EXPECT_EQ(*core::ReadFile(Path("a.zip")), wago.Archive("rNkq7z6L", "retail", "stable"));

  auto beta = site->Latest(bg, "rNkq7z6L", testkit::FlavorByID("retail"), Channel::Beta);
  ASSERT_FALSE(beta.err) << beta.err.text();
  dl = client->Download(bg, beta.release.DownloadURL, beta.release.Header, Path("b.zip"), 1 << 20);
  // Latest names the pending beta without complaint; the refusal comes only at the download and
  // has its own error.
  EXPECT_TRUE(dl.error().Is(ErrNotApproved)) << dl.error().text();

  // A known project with no files for the edition gives ErrNoFile, while an unknown id gives
  // ErrNotFound. Callers can tell the two apart.
  EXPECT_TRUE(site->Latest(bg, "rNkq7z6L", testkit::FlavorByID("mists"), Channel::Alpha).err.Is(ErrNoFile));
  EXPECT_TRUE(site->Latest(bg, "nope1234", testkit::FlavorByID("retail"), Channel::Alpha).err.Is(ErrNotFound));

  // Without the key's header, or with another key, the site refuses.
  dl = client->Download(bg, stable.release.DownloadURL, {}, Path("c.zip"), 1 << 20);
  EXPECT_TRUE(IsStatus(dl.error(), {401}));
  // Changes the key the site accepts, not the one the adapter sends, so a key that worked a moment
  // ago is now refused.
  wago.SetKey("OTHER");
  EXPECT_EQ(site->Search(bg, "halo", testkit::FlavorByID("retail")).error().text(), kRefused);
  EXPECT_EQ(site->CheckKey(bg).Level, "bad");
  wago.Fail(Reply{.status = 503});
  // The site would still refuse this key, but a 503 hides that, so the verdict goes from "bad"
  // back to not known.
  EXPECT_EQ(site->CheckKey(bg).Message, "Не удалось проверить: addons.wago.io ответил 503");

  // The key reached the site's own host only, and never in an address.
  for (const auto& [host, text] : requestTexts()) {
    if (host != kHost) {
      EXPECT_EQ(text.find("TEST-KEY"), std::string::npos) << host;
    }
  }
  // The header is the one proper place for the key, so only the path and the query are searched
  // here.
  for (const auto& r : fake->Requests()) {
    EXPECT_EQ((r.Path + r.Query).find("TEST-KEY"), std::string::npos) << r.Path;
  }
}

TEST_F(WagoTest, TheKeyStaysHomeWhenTheSiteRedirects) {
  // The first redirect stays under wago.io and keeps the key; the second leaves for another
  // registered name and must lose it. Both searches still succeed, so dropping the header must not
  // stop the redirect from being followed.
  fake->Redirect(kHost, kSearch, "https://media.wago.io/search");
  fake->Route("media.wago.io", "/search", Reply{.body = R"({"data": []})"});
  ASSERT_TRUE(site->Search(bg, "x", testkit::FlavorByID("retail")).ok());
  EXPECT_EQ(fake->Last("media.wago.io")->Header("Authorization"), "Bearer TEST-KEY");  // one registered name

  fake->Redirect(kHost, kSearch, "https://raw.githubusercontent.com/search");
  fake->Route("raw.githubusercontent.com", "/search", Reply{.body = R"({"data": []})"});
  ASSERT_TRUE(site->Search(bg, "x", testkit::FlavorByID("retail")).ok());
  auto elsewhere = fake->Last("raw.githubusercontent.com");
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(elsewhere->HasHeader("Authorization"));
  // Searches the whole request and not just the Authorization header, in case the key travels in
  // another header, the query or the body.
  for (const auto& [host, text] : requestTexts()) {
    if (host == "raw.githubusercontent.com") {
      EXPECT_EQ(text.find("TEST-KEY"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quorvane::source
