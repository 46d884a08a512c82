// The program's own update: what the update document means against the running version, which
// setup programs are accepted, and their download into the cache with every check.
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/version.h"
#include "manager/appupdate.h"
#include "manager/fixture.h"
#include "source/http/progress.h"
#include "support/fakesites.h"

namespace quorvane::manager {
namespace {

using testkit::Reply;

// Follows an update document from its JSON text to a setup program in the cache. The first tests
// need no site: they turn documents into releases with newAppRelease and pass installer addresses
// and digests to checkInstaller. The AppDownloadTest cases publish a document and a setup program
// on fake sites, call DownloadAppUpdate, then look at the result, the request counts and the files
// left in the update folder. Publish has to come first there, because it sets the name that the
// request count and several checks use. Text that does not parse fails the test here and goes on
// as an empty value.
AppDocument Doc(const std::string& json) {
  auto v = core::ParseJSON(json);
  EXPECT_TRUE(v.ok()) << json;
  return readAppDocument(v.ok() ? *v : core::Value());
}

// Keeps the order of the release's changes, so a comparison with its result checks the order as
// well as the selection.
std::vector<std::string> Versions(const AppRelease& r) {
  std::vector<std::string> out;
  for (const auto& c : r.Changes) out.push_back(c.Version);
  return out;
}

TEST(AppReleaseTest, NewerFollowsTheVersionRules) {
  struct Case {
    const char* latest;
    bool newer;
  } cases[] = {
      {"0.1.13", true},    {"0.2", true},     {"v0.1.13", true}, {"0.1.12", false},
      {"0.1.12.0", false}, {"0.1.11", false}, {"1.0-rc", true},  // no numbers to compare: counts as newer
      {"", false},
  };
  for (const auto& c : cases) {
    AppDocument d;
    d.Version = c.latest;
    EXPECT_EQ(newAppRelease("0.1.12", d).Newer, c.newer) << c.latest;
  }
}

TEST(AppReleaseTest, DocumentIsReadIntoTheRelease) {
  AppRelease r = newAppRelease("0.1.12", Doc(R"({
    "version": "0.1.14", "date": "2026-03-05",
    "installer": "https://quorvane.app/releases/Quorvane-Setup-0.1.14",
    "installer_sha256": "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789",
    "installer_size": "123456",
    "notes": "  Faster checks.\n",
    "changes": [
      {"version": "0.1.14", "date": "2026-03-05", "items": ["one", "two"]},
      {"version": "0.1.13", "items": ["three"]},
      {"version": "0.1.13.1", "items": []},
      {"version": "", "items": ["no version"]},
      {"version": "0.1.12", "items": ["the running one"]},
      {"version": "0.1.2", "items": ["an old one"]}
    ]})"));
  EXPECT_EQ(r.Current, "0.1.12");
  EXPECT_EQ(r.Latest, "0.1.14");
  EXPECT_TRUE(r.Newer);
  // The document gives the digest in capitals; the release holds it in lower case.
  EXPECT_EQ(r.SHA256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  // The size arrives as a JSON string here and still has to be read as a number.
  EXPECT_EQ(r.Size, 123456);
  EXPECT_EQ(r.Notes, "Faster checks.");
  // The document has no page member, so this address does not come from it.
  EXPECT_EQ(r.Page, "https://quorvane.app/download/");
  EXPECT_EQ(Versions(r), (std::vector<std::string>{"0.1.14", "0.1.13"}));

  core::Json j = r;
  // Parsing the expected text and dumping it again drops its line breaks and indentation, so two
  // compact texts are compared. The 0.1.13 entry was given no date and must be written without a
  // date member.
  EXPECT_EQ(j.dump(), core::Json::parse(R"({"current":"0.1.12","latest":"0.1.14","date":"2026-03-05","newer":true,
    "page":"https://quorvane.app/download/","installer":"https://quorvane.app/releases/Quorvane-Setup-0.1.14",
    "sha256":"abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789","size":123456,"notes":"Faster checks.",
    "changes":[{"version":"0.1.14","date":"2026-03-05","items":["one","two"]},{"version":"0.1.13","items":["three"]}]})")
                          .dump());
}

// Each text breaks the list in a different place: the list itself, a version, the items, a single
// item, an entry. The changes are then empty, but the version beside them must survive.
TEST(AppReleaseTest, ChangesThatDoNotReadAsAListAreNoneAndTheRestStands) {
  for (const char* changes :
       {R"("soon")", R"([{"version": 2, "items": ["x"]}])", R"([{"version": "1.0", "items": "x"}])",
        R"([{"version": "1.0", "items": [1]}])", R"([5])"}) {
    AppRelease r = newAppRelease("0.1.12", Doc(std::string(R"({"version": "1.0", "changes": )") + changes + "}"));
    EXPECT_TRUE(r.Changes.empty()) << changes;
    EXPECT_EQ(r.Latest, "1.0") << changes;
    core::Json j = r;
    EXPECT_TRUE(j["changes"].is_array()) << "never null";
  }
  // A document that is valid JSON but not an object gives an empty release, not a failure.
  EXPECT_EQ(newAppRelease("0.1.12", Doc("[1, 2]")).Latest, "");
}

TEST(AppReleaseTest, OnlyASetupProgramFromTheSitesReleasesIsAccepted) {
  // A SHA-256 digest is 64 hex digits; the cases below break either the length (63 digits or none)
  // or the alphabet (a final "g").
  const std::string sha(64, 'a');
  struct Case {
    const char* name;
    std::string installer, sha256;
    std::string error;  // empty: accepted
  } cases[] = {
      {"the site's release", "https://quorvane.app/releases/Quorvane-Setup-0.1.13", sha, ""},
      {"host in capitals", "https://QUORVANE.app/releases/v2/Quorvane-Setup-2.0", sha, ""},
      {"another host", "https://evil.example/releases/Quorvane-Setup-0.1.13", sha, "unexpected"},
      {"a host ending like it", "https://notquorvane.app/releases/Quorvane-Setup-0.1.13", sha, "unexpected"},
      {"plain http", "http://quorvane.app/releases/Quorvane-Setup-0.1.13", sha, "unexpected"},
      {"outside /releases/", "https://quorvane.app/download/Quorvane-Setup-0.1.13", sha, "unexpected"},
      {"with a query", "https://quorvane.app/releases/Quorvane-Setup-0.1.13?x=1", sha, "unexpected"},
      {"with an empty query", "https://quorvane.app/releases/Quorvane-Setup-0.1.13?", sha, "unexpected"},
      {"another file", "https://quorvane.app/releases/quorvane", sha, "unexpected"},
      {"a name that is more", "https://quorvane.app/releases/Quorvane-Setup-0.1.13.sh", sha, "unexpected"},
      {"a folder", "https://quorvane.app/releases/Quorvane-Setup-0.1.13/", sha, "unexpected"},
      {"no address", "", sha, "unexpected"},
      {"63 digits", "https://quorvane.app/releases/Quorvane-Setup-0.1.13", std::string(63, 'a'), "sum"},
      {"no digest", "https://quorvane.app/releases/Quorvane-Setup-0.1.13", "", "sum"},
      {"not hex", "https://quorvane.app/releases/Quorvane-Setup-0.1.13", std::string(63, 'a') + "g", "sum"},
  };
  for (const auto& c : cases) {
    AppRelease r;
    r.Installer = c.installer;
    r.SHA256 = c.sha256;
    auto name = checkInstaller(r);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a good result.
      EXPECT_TRUE(name.ok()) << c.name << ": " << name.error().text();
      // The accepted name is what follows the last slash: ".../releases/v2/Quorvane-Setup-2.0"
      // gives "Quorvane-Setup-2.0", so a subfolder of /releases/ is allowed.
      EXPECT_EQ(name.ok() ? *name : "", c.installer.substr(c.installer.rfind('/') + 1)) << c.name;
    } else if (c.error == "unexpected") {
      EXPECT_EQ(name.error().text(), "сайт программы указал неожиданный адрес установщика " + core::Quote(c.installer))
          << c.name;
    } else {
      EXPECT_EQ(name.error().text(), "сайт программы не указал контрольную сумму установщика") << c.name;
    }
  }
}

TEST(AppReleaseTest, ACopyOutsideAnInstallSaysWhereItRunsAndWhereToGetTheSetup) {
  auto dir = AppInstallDir();
  ASSERT_FALSE(dir.ok());
  // The test binary does not run from an install, so the refusal must name the binary's own
  // folder, with symbolic links resolved. Reading /proc/self/exe ties this test to Linux.
  const std::string own = fs::canonical("/proc/self/exe").parent_path().string();
  EXPECT_EQ(dir.error().text(), "программа запущена не из установленной копии (" + own +
                                    "): обновите её установщиком с https://quorvane.app/download/");
}

// The update site on the fake sites, and a manager whose cache holds the "update" folder.
class AppDownloadTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    fake = std::make_unique<testkit::FakeSites>();
    fake->Install();
  }
  // Takes things down in the reverse order of their set-up: the manager goes before the fake
  // sites, so it cannot outlive the sites that answer it.
  void TearDown() override {
    m.reset();
    fake.reset();
    ManagerTest::TearDown();
  }
  // Publishes a setup program of this content; the document names `sha256` and `size` as given
  // (the real ones when empty or negative).
  void Publish(const std::string& content, std::string sha256 = "", std::int64_t size = -1,
               const std::string& version = "99.0.0") {
    if (sha256.empty()) sha256 = core::HexDigest(core::Digest::SHA256, content);
    // Only a negative size is replaced. Zero goes into the document as it is, which is how a test
    // publishes a size that counts as not given.
    if (size < 0) size = static_cast<std::int64_t>(content.size());
    name = "Quorvane-Setup-" + version;
    core::Json doc{{"version", version},
                   {"installer", "https://quorvane.app/releases/" + name},
                   {"installer_sha256", sha256},
                   {"installer_size", size}};
    fake->Route("quorvane.app", "/download/latest.json", Reply{.body = doc.dump()});
    fake->Route("quorvane.app", "/releases/" + name, Reply{.body = content, .type = "application/octet-stream"});
  }
  // Counts requests for the setup program published last; requests for the document are not
  // included.
  int Downloads() { return fake->Count("quorvane.app", "/releases/" + name); }
  fs::path UpdateDir() { return Path("data/cache/update"); }
  std::vector<std::string> UpdateFiles() {
    std::vector<std::string> out;
    std::error_code ec;
    // A folder that does not exist sets the error code and ends the loop at once, so a missing
    // folder and an empty one both give an empty list.
    for (fs::directory_iterator it(UpdateDir(), ec), end; !ec && it != end; it.increment(ec)) {
      out.push_back(it->path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted before tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<testkit::FakeSites> fake;
  std::string name;
};

TEST_F(AppDownloadTest, VerifiedSetupProgramLandsInTheCacheOnceAndOldOnesGo) {
  const std::string content = "#!/bin/sh\necho the newer setup program\n" + std::string(300'000, 'x');
  Publish(content);
  Write("data/cache/update/Quorvane-Setup-1.2.3", "an older setup program");
  Write("data/cache/update/Quorvane-Setup-99.0.0.part", "an unfinished download");
  Write("data/cache/update/notes.txt", "not ours to remove");

  // Each report overwrites the one before, so the checks below see the last one: everything done,
  // out of the full size.
  std::int64_t last_done = 0, last_total = 0;
  auto ctx = source::WithProgress(core::Context::Background(), [&](std::int64_t done, std::int64_t total) {
    last_done = done;
    last_total = total;
  });
  auto got = M().DownloadAppUpdate(ctx);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->Setup, UpdateDir() / "Quorvane-Setup-99.0.0");
  EXPECT_EQ(got->Release.Latest, "99.0.0");
  EXPECT_EQ(core::ReadFile(got->Setup).value(), content);
  // The older setup program and the .part file are gone, while the unrelated notes.txt stays. The
  // capital Q sorts before the small n in byte order.
  EXPECT_EQ(UpdateFiles(), (std::vector<std::string>{"Quorvane-Setup-99.0.0", "notes.txt"}));
  EXPECT_EQ(last_done, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(last_total, static_cast<std::int64_t>(content.size()));

  // The same version again: the verified file is used, nothing is downloaded.
  auto again = M().DownloadAppUpdate(core::Context::Background());
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again->Setup, got->Setup);
  EXPECT_EQ(Downloads(), 1);
  // The second call still asks for the document and saves only the setup program's download.
  EXPECT_EQ(fake->Count("quorvane.app", "/download/latest.json"), 2);
}

// The content is 19 bytes long. The "size differs" case states 7 with the right digest, so only
// the size can refuse it. With size 0 the length is not checked and the digest alone decides, one
// way and then the other.
TEST_F(AppDownloadTest, SetupProgramThatDoesNotMatchTheDocumentIsDeleted) {
  const std::string content = "setup program bytes";
  const std::string real = core::HexDigest(core::Digest::SHA256, content);
  const std::string other = core::HexDigest(core::Digest::SHA256, "something else");
  struct Case {
    const char* name;
    std::string sha256;
    std::int64_t size;
    std::string error;  // empty: accepted
  } cases[] = {
      {"digest differs", other, -1, "контрольная сумма установщика не совпала с указанной на сайте"},
      {"size differs", real, 7, "размер установщика 19 байт, а сайт указал 7"},
      {"size not given, digest differs", other, 0, "контрольная сумма установщика не совпала с указанной на сайте"},
      {"size not given, digest right", real, 0, ""},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Each case starts with an empty cache, so a file left by an earlier one can neither be reused
    // nor be counted among the results.
    fs::remove_all(UpdateDir(), ec);
    Publish(content, c.sha256, c.size);
    auto got = M().DownloadAppUpdate(core::Context::Background());
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.error().text();
      EXPECT_EQ(UpdateFiles(), std::vector<std::string>{name}) << c.name;
    } else {
      EXPECT_EQ(got.error().text(), c.error) << c.name;
      EXPECT_EQ(UpdateFiles(), std::vector<std::string>{}) << c.name;
    }
  }
  // A wrong file already in the cache is no reason to skip the download: it goes, the new one stays.
  Write("data/cache/update/" + name, "tampered");
  // The last case's document is still published, with the right digest and size 0, so the digest
  // is what gives the wrong file away.
  auto got = M().DownloadAppUpdate(core::Context::Background());
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(core::ReadFile(got->Setup).value(), content);
}

TEST_F(AppDownloadTest, RefusalsComeBeforeAnyDownload) {
  // Puts a downloadable setup program on the site and sets the name that Downloads() counts. The
  // loop replaces only the document, so a count of zero means the refusal came from the document
  // step.
  Publish("bytes");
  const std::string own(core::Version());
  struct Case {
    const char* name;
    Reply document;
    std::string error;
  } cases[] = {
      {"site down", Reply{.status = 503}, "сайт программы не ответил: "},
      {"not newer", Reply{.body = core::Json{{"version", own}}.dump()}, "установлена последняя версия, " + own},
      {"foreign address",
       Reply{.body = core::Json{{"version", "99.0.0"},
                                {"installer", "https://evil.example/releases/Quorvane-Setup-99.0.0"},
                                {"installer_sha256", std::string(64, '0')}}
                         .dump()},
       "сайт программы указал неожиданный адрес установщика \"https://evil.example/releases/Quorvane-Setup-99.0.0\""},
  };
  for (const auto& c : cases) {
    fake->Route("quorvane.app", "/download/latest.json", c.document);
    auto got = M().DownloadAppUpdate(core::Context::Background());
    ASSERT_FALSE(got.ok()) << c.name;
    // Compares only the beginning, because the text for a site that is down goes on with the cause
    // after the colon.
    EXPECT_EQ(got.error().text().substr(0, c.error.size()), c.error) << c.name << ": " << got.error().text();
  }
  EXPECT_EQ(Downloads(), 0);
  EXPECT_EQ(UpdateFiles(), std::vector<std::string>{});
}

TEST_F(AppDownloadTest, BrokenDownloadLeavesNothing) {
  const std::string content(200'000, 'z');
  Publish(content);
  // Replaces only the setup program's answer, which now breaks off after 1000 of 200,000 bytes.
  // The document stays correct, so the failure comes from the transfer.
  fake->Route("quorvane.app", "/releases/" + name,
              Reply{.body = content, .type = "application/octet-stream", .cutAfter = 1000});
  auto got = M().DownloadAppUpdate(core::Context::Background());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text().rfind("установщик не скачался: ", 0), 0u) << got.error().text();
  // Neither a finished file nor a partial one may remain.
  EXPECT_EQ(UpdateFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvane::manager
