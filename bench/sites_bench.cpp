// Update checks through the manager with all five sites, against the fake sites over real HTTPS:
//  - a fresh listing of 300 addons with CurseForge ids whose answers each take 50 ms: the
//    requests it makes to CurseForge (the two batch requests) and its time beside the bare two
//    requests of that pattern through the same client, and beside those plus the listing's own
//    work (the same listing from the release cache), in the same run;
//  - 100 GitHub-only addons without a token, nine in ten of them in the community catalogue: the
//    requests a first listing makes, a second fresh one (the catalogue vouches for the listed
//    repositories it knows no newer release of; the others are revalidated with ETags, which
//    GitHub still counts without a token), and a second one answered from the release cache.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "config/store.h"
#include "core/json.h"
#include "core/time.h"
#include "manager/manager.h"
#include "source/curseforge/curseforge.h"
#include "source/github/github.h"
#include "source/tukui/tukui.h"
#include "source/wago/wago.h"
#include "source/wowi/wowi.h"
#include "support/fake_curseforge.h"
#include "support/fake_game.h"
#include "support/fake_github.h"
#include "support/fake_scenario.h"
#include "support/fakesites.h"
#include "support/zip_builder.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace std::chrono_literals;

// A game, its store and a manager over the five sites (as the program builds it), on fake sites.
struct World {
  fs::path dir;
  std::unique_ptr<testkit::FakeSites> fake;
  std::unique_ptr<testkit::FakeScenario> sites;
  std::unique_ptr<testkit::FakeGame> game;
  std::shared_ptr<config::Store> store;
  std::unique_ptr<manager::Manager> m;
  source::Client* client = nullptr;

  World() {
    dir = quorvane::bench::MakeTempDir("quorvane-sites-bench");
    fake = std::make_unique<testkit::FakeSites>();
    fake->Install();
    sites = std::make_unique<testkit::FakeScenario>(*fake);
    game = std::make_unique<testkit::FakeGame>(dir / "game");
    game->BuildInfo({{"wow", "12.1.5.61000"}});
    game->Client("_retail_");
  }
  void addon(const std::string& folder, const std::string& line) {
    testkit::TOCSpec spec{folder, "120105", "1.0", "Someone", {line}};
    game->Addon("_retail_", folder, {{folder + ".toc", testkit::TOCText(spec)}, {"Core.lua", "-- code"}});
  }
  void start() {
    store = *config::Store::Open((dir / "data").string());
    (void)store->Claim();
    (void)store->Update([&](config::Settings& s) { s.WoWRoot = (dir / "game").string(); });
    auto c = source::NewClient(dir / "cache", "Quorvane/bench");
    client = c.get();
    manager::Sites::Adapters adapters;
    const std::string key = testkit::FakeCurseForge::kKey;
    adapters.emplace_back("curseforge", source::NewCurseForge(*c, [key] { return key; }));
    adapters.emplace_back("wago", source::NewWago(*c, [] { return std::string("TEST-KEY"); }));
    adapters.emplace_back("wowi", source::NewWoWInterface(*c));
    adapters.emplace_back("tukui", source::NewTukui(*c));
    adapters.emplace_back("github", source::NewGitHub(*c, [] { return std::string(); }));
    m = std::make_unique<manager::Manager>(store, std::move(c), std::move(adapters));
  }
  ~World() {
    m.reset();
    sites.reset();
    fake.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Items of a listing that did not come out as the benchmark expects.
  static int unexpected(const core::Result<manager::ListResult>& r, const std::string& status) {
    if (!r) return -1;
    int n = 0;
    for (const auto& i : r->Items) n += manager::Text(i.Status) != status ? 1 : 0;
    return n + static_cast<int>(r->Problems.size());
  }
};

constexpr int kCurseForgeAddons = 300;
constexpr auto kLatency = 50ms;

void BM_ListCurseForge300At50ms(benchmark::State& state) {
  World w;
  std::vector<std::int64_t> mods, files;
  for (int i = 0; i < kCurseForgeAddons; ++i) {
    const std::int64_t id = 400000 + i, file = 8000000 + i;
    mods.push_back(id);
    files.push_back(file);
    // As on the site, the newest file is named by the project's index but is not among the few
    // files the project record carries: the second batch request fetches it.
    w.sites->CurseForge().Add({.id = id,
                               .name = "Addon " + std::to_string(i),
                               .slug = "addon-" + std::to_string(i),
                               .files = {{.id = file, .displayName = "1.1", .inLatest = false}}});
    w.addon("Addon" + std::to_string(i), "## X-Curse-Project-ID: " + std::to_string(id));
  }
  w.start();
  // Connections, the catalogue and the grouping's first look: not what is measured.
  if (World::unexpected(w.m->List(core::Context::Background(), true), "update") != 0) {
    state.SkipWithError("the first listing did not find every update");
    return;
  }
  w.fake->SetLatency(kLatency);

  // The bare request pattern through the same client: the two batch requests one after the other.
  const source::Header key{{"x-api-key", testkit::FakeCurseForge::kKey}};
  const core::Json body_mods{{"modIds", mods}}, body_files{{"fileIds", files}};
  double pattern_ms = 0;
  constexpr int kPatternRuns = 5;
  for (int i = 0; i < kPatternRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    core::Value a, b;
    (void)w.client->PostJSON(core::Context::Background(), "https://api.curseforge.com/v1/mods", key, body_mods, a);
    (void)w.client->PostJSON(core::Context::Background(), "https://api.curseforge.com/v1/mods/files", key, body_files,
                             b);
    pattern_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  pattern_ms /= kPatternRuns;

  // The listing's own work: the same listing answered from the release cache, without a request.
  double warm_ms = 0;
  {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPatternRuns; ++i) (void)w.m->List(core::Context::Background(), false);
    warm_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kPatternRuns;
  }
  w.fake->ResetCounts();
  double total_ms = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = w.m->List(core::Context::Background(), true);
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (World::unexpected(r, "update") != 0) state.SkipWithError("a listing did not find every update");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cf_requests"] = w.fake->Count("api.curseforge.com") / n;
  state.counters["other_requests"] = (w.fake->Total() - w.fake->Count("api.curseforge.com")) / n;
  state.counters["pattern_ms"] = pattern_ms;
  state.counters["warm_ms"] = warm_ms;
  state.counters["ratio_to_pattern"] = total_ms / n / pattern_ms;
  state.counters["ratio_to_pattern_and_warm"] = total_ms / n / (pattern_ms + warm_ms);
}
BENCHMARK(BM_ListCurseForge300At50ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

constexpr int kGitHubAddons = 100;

void BM_ListGitHub100NoToken(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    World w;
    // Nine in ten are in the community catalogue, which looked at them an hour ago.
    std::vector<testkit::CatalogueRow> rows;
    const std::string seen = core::FormatRFC3339(core::SystemClock().Now() - std::chrono::hours(1));
    for (int i = 0; i < kGitHubAddons; ++i) {
      const std::string name = "Addon" + std::to_string(i), repo = "dev" + std::to_string(i % 7) + "/" + name;
      const std::string file = name + "-v1.1.zip";
      std::vector<testkit::ZipEntry> zip = {{.name = name + "/" + name + ".toc",
                                             .data = "## Interface: 120105\n## Version: v1.1\n",
                                             .mtime = testkit::kArchiveTime}};
      w.sites->GitHub().Add({.fullName = repo,
                             .releases = {{.tag = "v1.1",
                                           .assets = {{.name = file, .body = testkit::BuildZip(zip)},
                                                      testkit::FakeGitHub::ReleaseJSON({{file, {"mainline"}}})}}}});
      w.addon(name, "## X-GitHub: https://github.com/" + repo);
      if (i % 10 != 0) rows.push_back({.fullName = repo, .lastUpdated = "2026-11-02T18:03:45+00:00", .lastSeen = seen});
    }
    w.sites->GitHub().SetCatalogue(rows);
    w.start();
    w.fake->SetLatency(5ms);
    auto& gh = w.sites->GitHub();
    const std::string api = gh.APIHost();
    struct Round {
      int full = 0, notModified = 0, web = 0, total = 0, wrong = 0;
    };
    auto round = [&](bool fresh) {
      w.fake->ResetCounts();
      gh.ResetCounts();
      Round r;
      r.wrong = World::unexpected(w.m->List(core::Context::Background(), fresh), "update");
      r.full = gh.Full();
      r.notModified = gh.NotModified();
      r.total = w.fake->Total();
      r.web = r.total - w.fake->Count(api);
      return r;
    };
    state.ResumeTiming();
    Round first = round(true);
    Round again = round(true);    // the check button, or a check once the release cache is old
    Round cached = round(false);  // a check within the release cache's ten minutes
    state.PauseTiming();
    if (first.wrong || again.wrong || cached.wrong) state.SkipWithError("a listing did not find every update");
    state.counters["first_api_200"] = first.full;
    state.counters["first_api_304"] = first.notModified;
    state.counters["first_other"] = first.web;
    state.counters["fresh_api_200"] = again.full;
    state.counters["fresh_api_304"] = again.notModified;
    state.counters["fresh_other"] = again.web;
    state.counters["cached_total"] = cached.total;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ListGitHub100NoToken)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
