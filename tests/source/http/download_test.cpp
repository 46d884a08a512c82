#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/crypto.h"
#include "core/files.h"
#include "source/http/progress.h"
#include "source/site_test.h"
#include "source/source.h"

namespace quorvane::source {
namespace {

using testkit::FakeSites;
using testkit::Reply;

namespace fs = std::filesystem;

// Adds three helpers to the site fixture: a progress recorder, a way to make a file look old, and
// a search for temporary files left behind.
class CacheAndDownload : public SiteTest {
 protected:
  // Records every progress report.
  struct Reports {
    // Guards seen while reports come in, whatever thread they come from. The tests read seen
    // without the lock, which holds only because Download has returned by then.
    std::mutex mu;
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    // The returned function keeps a pointer to this object, so a Reports must outlive the download
    // it is handed to.
    ProgressFunc fn() {
      return [this](std::int64_t done, std::int64_t total) {
        std::lock_guard lock(mu);
        seen.emplace_back(done, total);
      };
    }
  };

  // Moves the modification time back instead of waiting. Cached judges a copy's age by that time,
  // so a file set one hour back is too old for a limit of 30 minutes.
  void age(const fs::path& p, std::chrono::hours h) { fs::last_write_time(p, fs::file_time_type::clock::now() - h); }

  // Walks everything below the test's root, not just the cache folder. The extension is what
  // follows the last dot, so list.json.tmp counts, while a file named just .tmp has no extension
  // and does not.
  bool leftovers() const {
    for (const auto& e : fs::recursive_directory_iterator(Root())) {
      if (e.path().extension() == ".tmp") return true;
    }
    return false;
  }
};

// One cache file goes through its whole life here: written, reused, replaced, then served stale.
// The steps build on each other, since each starts from the file and the request count the step
// before left.
TEST_F(CacheAndDownload, CachedListIsReusedWhileYoungAndKeptWhenOffline) {
  const std::string url = "https://api.tukui.org/v1/addons";
  const std::string body = FakeSites::Fixture("tukui/addons.json").body;
  fake->Route("api.tukui.org", "/v1/addons", Reply{.body = body});

  auto got = client->Cached(bg, url, "tukui-addons.json", std::chrono::minutes(30));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, body);
  EXPECT_EQ(core::ReadFile(Path("cache/tukui-addons.json")).value(), body);
  // The comparison is for equality, so the mode must be exactly 0644: readable by everyone,
  // writable by the owner, with no further bit set.
  EXPECT_EQ(fs::status(Path("cache/tukui-addons.json")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Cached passes on no Accept of its own; asking for JSON is left to the calls that decode it.
  EXPECT_FALSE(fake->Last("api.tukui.org")->HasHeader("Accept"));

  // Young enough: no request.
  got = client->Cached(bg, url, "tukui-addons.json", std::chrono::minutes(30));
  EXPECT_EQ(*got, body);
  EXPECT_EQ(fake->Count("api.tukui.org"), 1);

  // Too old: asked again and replaced.
  age(Path("cache/tukui-addons.json"), std::chrono::hours(1));
  // The new body differs from the fixture, so the checks below can tell a real replacement from
  // the old copy served again.
  fake->Route("api.tukui.org", "/v1/addons", Reply{.body = "[]"});
  got = client->Cached(bg, url, "tukui-addons.json", std::chrono::minutes(30));
  EXPECT_EQ(*got, "[]");
  EXPECT_EQ(fake->Count("api.tukui.org"), 2);
  EXPECT_EQ(core::ReadFile(Path("cache/tukui-addons.json")).value(), "[]");
  EXPECT_FALSE(leftovers());

  // Offline, refused or cut short: a copy days old is returned without an error.
  age(Path("cache/tukui-addons.json"), std::chrono::hours(24 * 5));
  // The ageing above is what makes this a test of failure: a copy younger than 30 minutes would be
  // returned without asking the site at all.
  fake->Route("api.tukui.org", "/v1/addons", Reply{.status = 500});
  got = client->Cached(bg, url, "tukui-addons.json", std::chrono::minutes(30));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "[]");
  // The status is a success and the first 100 bytes arrive, so only the broken transfer tells this
  // answer from a good one. It must neither be returned nor replace the stored list.
  fake->Route("api.tukui.org", "/v1/addons", Reply{.body = body, .cutAfter = 100});
  got = client->Cached(bg, url, "tukui-addons.json", std::chrono::minutes(30));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "[]");
  fake->SetDown("api.tukui.org");
  got = client->Cached(bg, url, "tukui-addons.json", std::chrono::minutes(30));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "[]");

  // Offline without a copy: the connection failure.
  got = client->Cached(bg, url, "other.json", std::chrono::minutes(30));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().text().starts_with("нет связи с api.tukui.org: ")) << got.error().text();
}

// A site's error page served as success must not take the place of its list.
TEST_F(CacheAndDownload, ACheckedCacheKeepsOnlyWhatPassesTheCheck) {
  const std::string url = "https://api.tukui.org/v1/addons";
  const auto max_age = std::chrono::minutes(30);
  // Keeps each body handed to the check, in order, copies read from disk included. The tests look
  // at the last one.
  std::vector<std::string> checked;
  auto isList = [&](std::string_view body) {
    checked.emplace_back(body);
    // An empty Error means the body passed. On refusal the text carries the first five characters,
    // so "<html>" gives "no list: <html".
    return body.starts_with("[") ? core::Error() : core::Error::New("no list: " + std::string(body.substr(0, 5)));
  };

  // No copy yet: the refusal is the answer, and nothing is written.
  fake->Route("api.tukui.org", "/v1/addons", Reply{.body = "<html>", .type = "text/html"});
  auto got = client->Cached(bg, url, "tukui-addons.json", max_age, isList);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "no list: <html");
  EXPECT_FALSE(fs::exists(Path("cache/tukui-addons.json")));

  // The site recovers: asked again at once, kept, and the check saw the body returned last.
  fake->Route("api.tukui.org", "/v1/addons", Reply{.body = "[1]"});
  // The file needs no ageing here: the refused page was never written, so no young copy stands in
  // the way of a new request.
  got = client->Cached(bg, url, "tukui-addons.json", max_age, isList);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "[1]");
  EXPECT_EQ(checked.back(), "[1]");

  // A page in place of an old list: the old list serves on and stays on disk.
  age(Path("cache/tukui-addons.json"), std::chrono::hours(1));
  fake->Route("api.tukui.org", "/v1/addons", Reply{.body = "<html>", .type = "text/html"});
  got = client->Cached(bg, url, "tukui-addons.json", max_age, isList);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, "[1]");
  // The stale copy is put through the check as well, and after the page was refused; otherwise the
  // last body seen would be the page.
  EXPECT_EQ(checked.back(), "[1]");
  EXPECT_EQ(core::ReadFile(Path("cache/tukui-addons.json")).value(), "[1]");

  // A young copy that does not pass (written before checks existed) counts as none.
  Write("cache/tukui-addons.json", "garbage");
  fake->Route("api.tukui.org", "/v1/addons", Reply{.body = "[2]"});
  // Earlier steps have already reached this host, so the count is taken first and only the
  // difference is tested.
  const int asked = fake->Count("api.tukui.org");
  got = client->Cached(bg, url, "tukui-addons.json", max_age, isList);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "[2]");
  EXPECT_EQ(fake->Count("api.tukui.org"), asked + 1);
}

// Four callers want the same list before any copy exists. The 200 ms delay keeps the first request
// unanswered while the others arrive, so they have to wait for its result; one that comes later
// still finds a young copy. Either way the site is asked once.
TEST_F(CacheAndDownload, ConcurrentCachedCallsMakeOneRequest) {
  fake->Route("api.mmoui.com", "/v3/game/WOW/filelist.json",
              Reply{.body = FakeSites::Fixture("wowi/filelist.json").body, .latency = std::chrono::milliseconds(200)});
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto got = client->Cached(bg, "https://api.mmoui.com/v3/game/WOW/filelist.json", "wowi-filelist.json",
                                std::chrono::hours(2));
      // The threads only count their successes, and the expectations run on the test's own thread
      // after the joins.
      if (got.ok() && got->find("Hotkey Halo") != std::string::npos) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(fake->Count("api.mmoui.com"), 1);
}

TEST_F(CacheAndDownload, DownloadStreamsHashesAndReports) {
  // 3145745 bytes: large enough to arrive in many pieces, and the odd 17 keep it from ending on a
  // round boundary.
  const std::uint64_t size = 3 * 1024 * 1024 + 17;
  fake->Route("edge.forgecdn.net", "/files/7301/234/SatchelSorter-v3.4.1.zip",
              Reply{.type = "application/zip", .size = size});
  Reports reports;
  // The Accept given here is one that Download must replace with its own list of archive types,
  // while the key has to go through untouched.
  Header h{{"x-api-key", "TEST-KEY"}, {"Accept", "application/json"}};
  auto got =
      client->Download(WithProgress(bg, reports.fn()),
                       "https://edge.forgecdn.net/files/7301/234/SatchelSorter-v3.4.1.zip", h, Path("a.zip"), 1 << 30);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->Bytes, static_cast<std::int64_t>(size));
  EXPECT_EQ(got->MD5, FakeSites::BlobMD5(size));
  // Hashes the file again from disk. The MD5 in the result is taken from the stream, so this shows
  // that the bytes written are the bytes hashed.
  EXPECT_EQ(core::HexDigest(core::Digest::MD5, core::ReadFile(Path("a.zip")).value()), got->MD5);

  auto req = fake->Last("edge.forgecdn.net");
  EXPECT_EQ(req->Header("Accept"), "application/octet-stream, application/zip, */*");
  EXPECT_EQ(req->Header("x-api-key"), "TEST-KEY");

  // (0, total) first, (size, total) last (the download is over well within a tenth of a second
  // of its first piece, so that last report is the closing one), the total always the declared
  // length.
  ASSERT_GE(reports.seen.size(), 3u);
  EXPECT_EQ(reports.seen.front(), std::make_pair(std::int64_t{0}, static_cast<std::int64_t>(size)));
  EXPECT_EQ(reports.seen.back(), std::make_pair(static_cast<std::int64_t>(size), static_cast<std::int64_t>(size)));
  // Counts may repeat but never fall, so a closing report equal to the one before it is allowed.
  for (std::size_t i = 1; i < reports.seen.size(); ++i) {
    EXPECT_GE(reports.seen[i].first, reports.seen[i - 1].first);
    EXPECT_EQ(reports.seen[i].second, static_cast<std::int64_t>(size));
  }
}

// Uses send and Next directly, below Download, to see the size of the single pieces.
TEST_F(CacheAndDownload, BodiesAreReadInBoundedPieces) {
  // However fast the server sends, the client holds back the connection rather than the data.
  const std::uint64_t size = 24 << 20;
  fake->Route("edge.forgecdn.net", "/big.zip", Reply{.type = "application/zip", .size = size});
  auto resp = client->send(bg, "GET", "https://edge.forgecdn.net/big.zip");
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  EXPECT_EQ(resp->ContentLength(), static_cast<std::int64_t>(size));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the server run ahead
  std::size_t total = 0, largest = 0;
  core::Hasher md5(core::Digest::MD5);
  // An empty piece marks the end of the body, and a failure comes as an error instead, so a broken
  // transfer cannot pass for a finished one.
  for (;;) {
    auto piece = resp->Next();
    ASSERT_TRUE(piece.ok()) << piece.error().text();
    if (piece->empty()) break;
    md5.Update(*piece);
    total += piece->size();
    largest = std::max(largest, piece->size());
  }
  EXPECT_EQ(total, size);
  EXPECT_EQ(md5.HexSum(), FakeSites::BlobMD5(size));
  // No piece may exceed 1 MiB, though the body is 24 MiB and the server had 200 ms to send ahead.
  EXPECT_LE(largest, 1u << 20);
}

// With a limit of 1048576 bytes, a body of that size passes and one of 1048577 is refused. Each
// size runs with and without a declared length, because without one the excess shows only while
// the bytes are being counted.
TEST_F(CacheAndDownload, DownloadSizeLimitIsInclusive) {
  const std::int64_t limit = 1024 * 1024;
  struct Case {
    const char* name;
    std::uint64_t size;
    bool chunked;
    bool ok;
  } cases[] = {
      {"exactly the limit", limit, false, true},
      {"one byte over", limit + 1, false, false},
      {"exactly the limit, no length", limit, true, true},
      {"one byte over, no length", limit + 1, true, false},
      {"far over", 5 * limit, false, false},
  };
  for (const auto& c : cases) {
    fake->Route("cdn.wowinterface.com", "/downloads/getfile.php",
                Reply{.type = "application/zip", .size = c.size, .chunked = c.chunked});
    // Every case uses the same destination. The first leaves a file there, so the refusal that
    // follows must end with that older file gone too, not merely with nothing new written.
    fs::path dest = Path("dl.zip");
    auto got = client->Download(bg, "https://cdn.wowinterface.com/downloads/getfile.php?id=24871", {}, dest, limit);
    EXPECT_EQ(got.ok(), c.ok) << c.name;
    EXPECT_EQ(fs::exists(dest), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(got->MD5, FakeSites::BlobMD5(c.size)) << c.name;
    } else {
      EXPECT_EQ(got.error().text(), "архив больше 1 МБ") << c.name;
    }
  }
}

// A page sent with a success status must not be saved as an archive. The site's page for a file
// awaiting approval gets an error of its own, which callers can tell apart with Is; another page
// gets the general message naming the host.
TEST_F(CacheAndDownload, DownloadRefusesWebPages) {
  fs::path dest = Path("dl.zip");
  fake->Route("cdn.wowinterface.com", "/downloads/getfile.php", FakeSites::Fixture("wowi/pending.html"));
  auto got = client->Download(bg, "https://cdn.wowinterface.com/downloads/getfile.php?id=24871", {}, dest, 1 << 30);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(ErrNotApproved));
  EXPECT_EQ(got.error().text(), "новый файл ещё не одобрен модераторами сайта, скачать его пока нельзя");
  EXPECT_FALSE(fs::exists(dest));

  Reply page = FakeSites::Fixture("wowi/error.html");
  // Media types are compared without regard to case, so this spelling must be recognised like
  // text/html.
  page.type = "Text/HTML";
  fake->Route("cdn.wowinterface.com", "/downloads/getfile.php", page);
  got = client->Download(bg, "https://cdn.wowinterface.com/downloads/getfile.php?id=24871", {}, dest, 1 << 30);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "cdn.wowinterface.com отдал веб-страницу вместо архива");
  EXPECT_FALSE(got.error().Is(ErrNotApproved));
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(CacheAndDownload, FailedDownloadsLeaveNoFile) {
  const std::string url = "https://github.com/example/HotkeyHalo/releases/download/v2.8.3/HotkeyHalo-v2.8.3.zip";
  const std::string path = "/example/HotkeyHalo/releases/download/v2.8.3/HotkeyHalo-v2.8.3.zip";
  fs::path dest = Path("dl.zip");

  fake->Route("github.com", path, Reply{.status = 404, .body = "Not Found"});
  auto got = client->Download(bg, url, {}, dest, 1 << 30);
  EXPECT_TRUE(IsStatus(got.error(), {404}));
  EXPECT_FALSE(fs::exists(dest));

  // The declared length is 1048576 bytes and the connection ends after 300000, so data has already
  // arrived when the failure comes.
  fake->Route("github.com", path, Reply{.type = "application/zip", .size = 1 << 20, .cutAfter = 300000});
  got = client->Download(bg, url, {}, dest, 1 << 30);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().text().starts_with("нет связи с github.com: ")) << got.error().text();
  EXPECT_FALSE(fs::exists(dest));

  // A cancel in the middle: the context's own error, and the partial file removed.
  fake->Route("github.com", path,
              Reply{.type = "application/zip", .size = 8 << 20, .chunkDelay = std::chrono::milliseconds(10)});
  auto [ctx, cancel] = core::WithCancel(bg);
  bool had_file = false;
  // Cancels from inside the progress call once more than 200000 of 8388608 bytes are in. The delay
  // between chunks keeps the rest from arriving before the cancel takes effect. had_file records
  // that the destination existed at that moment; without it, the later check that no file exists
  // would prove nothing.
  auto progress = [&, c = cancel](std::int64_t done, std::int64_t) {
    if (done > 200000) {
      had_file = fs::exists(dest);
      c();
    }
  };
  got = client->Download(WithProgress(ctx, progress), url, {}, dest, 1 << 30);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(core::ErrCanceled)) << got.error().text();
  EXPECT_TRUE(had_file);
  EXPECT_FALSE(fs::exists(dest));

  // A destination that cannot be created.
  fake->Route("github.com", path, Reply{.type = "application/zip", .size = 10});
  // The parent folder does not exist, so the request may succeed but there is nowhere to write the
  // body.
  got = client->Download(bg, url, {}, Path("missing/folder/dl.zip"), 1 << 30);
  EXPECT_FALSE(got.ok());
  EXPECT_FALSE(leftovers());
}

// A chunked body declares no length, so each report carries -1 as its total, the opening and
// closing ones included. The bytes done are still exact.
TEST_F(CacheAndDownload, UndeclaredLengthReportsMinusOne) {
  fake->Route("api.tukui.org", "/v1/download/elvui/TOKEN",
              Reply{.type = "application/zip", .size = 500000, .chunked = true});
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  auto got = client->Download(WithProgress(bg, [&](std::int64_t d, std::int64_t t) { seen.emplace_back(d, t); }),
                              "https://api.tukui.org/v1/download/elvui/TOKEN", {}, Path("elvui.zip"), 1 << 30);
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_GE(seen.size(), 2u);
  for (const auto& [d, t] : seen) EXPECT_EQ(t, -1);
  EXPECT_EQ(seen.front().first, 0);
  EXPECT_EQ(seen.back().first, 500000);
}

TEST(Progress, ReportsTheFirstChunkThenAtMostTenTimesASecond) {
  std::vector<std::int64_t> seen;
  // The total is passed through as given and does not cap the count: the writes below go far
  // beyond 100.
  progressWriter w(
      [&](std::int64_t done, std::int64_t total) {
        EXPECT_EQ(total, 100);
        seen.push_back(done);
      },
      100);
  auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 20000; ++i) w.Write(3);
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 3);
  // One report for the first write plus one for each full tenth of a second. If the loop took 250
  // ms, at most 1 + 2 = 3 reports are allowed; a loop under 100 ms allows just the first.
  EXPECT_LE(seen.size(), 1 + static_cast<std::size_t>(spent.count() / 100));
  // Waits out the interval, so the next write must be reported at once. It brings the count to
  // 20000 * 3 + 1 = 60001.
  std::this_thread::sleep_for(std::chrono::milliseconds(110));
  w.Write(1);
  EXPECT_EQ(seen.back(), 60001);
  EXPECT_EQ(w.done(), 60001);

  // A context without a progress function gives null, so a caller has to test for it before
  // reporting.
  EXPECT_EQ(progressOf(core::Context::Background()), nullptr);
  auto ctx = WithProgress(core::Context::Background(), [](std::int64_t, std::int64_t) {});
  EXPECT_NE(progressOf(ctx), nullptr);
}

}  // namespace
}  // namespace quorvane::source
