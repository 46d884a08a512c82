// The update check of 300 CurseForge projects against a fake CurseForge over real HTTPS whose
// every answer waits 50 ms, in the same run:
//   - LatestBatch of the 300 ids (half of the projects have their newest file in the project
//     record, half need the batch of files), with the requests it made;
//   - the ideal of that request pattern: the same two requests, with the same bodies, sent one
//     after the other through the same client (two round trips plus transfer and decoding);
//   - for scale, the old way: one look-up per project, six in flight.
// The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "core/context.h"
#include "core/json.h"
#include "core/tasks.h"
#include "ratio_reporter.h"
#include "source/curseforge/curseforge.h"
#include "support/fake_curseforge.h"
#include "support/fakesites.h"
#include "temp_dir.h"
#include "wow/flavor.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

constexpr int kProjects = 300;
constexpr auto kLatency = std::chrono::milliseconds(50);

struct World {
  fs::path dir;
  std::unique_ptr<testkit::FakeSites> fake;
  std::unique_ptr<testkit::FakeCurseForge> cf;
  std::unique_ptr<source::Client> client;
  std::unique_ptr<source::CurseForge> site;
  std::vector<std::string> ids;
  core::Json mod_ids = core::Json::array();
  core::Json file_ids = core::Json::array();

  World() {
    dir = quorvane::bench::MakeTempDir("quorvane-cf-bench");
    fake = std::make_unique<testkit::FakeSites>();
    cf = std::make_unique<testkit::FakeCurseForge>(*fake);
    for (int i = 0; i < kProjects; ++i) {
      const std::int64_t id = 100000 + i;
      const std::int64_t file = 7000000 + i;
      testkit::CFFile f{.id = file, .displayName = "v1.0." + std::to_string(i), .types = {517, 88568}};
      f.inLatest = i % 2 == 0;
      cf->Add({.id = id,
               .name = "Addon " + std::to_string(i),
               .slug = "addon-" + std::to_string(i),
               .summary = "A sample project of the benchmark.",
               .downloads = 1000 + i,
               .files = {f}});
      ids.push_back(std::to_string(id));
      mod_ids.push_back(id);
      if (!f.inLatest) file_ids.push_back(file);
    }
    fake->Install();
    client = std::make_unique<source::Client>(dir / "cache", "Quorvane/bench");
    site = std::make_unique<source::CurseForge>(*client, [] { return std::string(testkit::FakeCurseForge::kKey); });
  }
  ~World() {
    site.reset();
    client.reset();
    cf.reset();
    fake.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

World& world() {
  static World w;
  return w;
}

const wow::Flavor& retail() { return wow::Flavors()[1]; }

void BM_LatestBatch300At50ms(benchmark::State& state) {
  World& w = world();
  w.fake->SetLatency(kLatency);
  (void)w.site->LatestBatch(core::Context::Background(), w.ids, retail(), source::Channel::Stable);  // connections
  w.fake->ResetCounts();
  for (auto _ : state) {
    auto got = w.site->LatestBatch(core::Context::Background(), w.ids, retail(), source::Channel::Stable);
    if (got.Releases.size() != kProjects || !got.Errors.empty()) state.SkipWithError("not every release was found");
  }
  state.counters["requests"] =
      benchmark::Counter(static_cast<double>(w.fake->Total()) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LatestBatch300At50ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_TwoRequestsOfThePatternAt50ms(benchmark::State& state) {
  World& w = world();
  w.fake->SetLatency(kLatency);
  const source::Header key{{"x-api-key", testkit::FakeCurseForge::kKey}};
  const std::string api = "https://api.curseforge.com/v1";
  const core::Json mods{{"modIds", w.mod_ids}}, files{{"fileIds", w.file_ids}};
  for (auto _ : state) {
    core::Value a, b;
    if (w.client->PostJSON(core::Context::Background(), api + "/mods", key, mods, a) ||
        w.client->PostJSON(core::Context::Background(), api + "/mods/files", key, files, b)) {
      state.SkipWithError("a request failed");
    }
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_TwoRequestsOfThePatternAt50ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// One look-up per project, six in flight: what the batch saves.
void BM_OneByOne300At50ms(benchmark::State& state) {
  World& w = world();
  w.fake->SetLatency(kLatency);
  for (auto _ : state) {
    std::atomic<int> found{0};
    core::ForEachLimited(w.ids.size(), 6, [&](std::size_t i) {
      auto r = w.site->Latest(core::Context::Background(), w.ids[i], retail(), source::Channel::Stable);
      if (r.err.ok()) ++found;
    });
    if (found.load() != kProjects) state.SkipWithError("not every release was found");
  }
}
BENCHMARK(BM_OneByOne300At50ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quorvane::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto get = [&](const char* name) { return reporter.Ms(name); };
  const double batch = get("BM_LatestBatch300At50ms");
  const double pattern = get("BM_TwoRequestsOfThePatternAt50ms");
  const double single = get("BM_OneByOne300At50ms");
  const double floor_ms = 2.0 * static_cast<double>(kLatency.count());
  if (batch > 0 && pattern > 0) {
    std::printf("\nLatestBatch / its two requests sent bare:   %.2fx\n", batch / pattern);
    std::printf("LatestBatch / two round trips alone (%.0f ms): %.2fx\n", floor_ms, batch / floor_ms);
  }
  if (batch > 0 && single > 0) std::printf("one look-up each, six in flight / LatestBatch: %.1fx\n", single / batch);
  benchmark::Shutdown();
  return 0;
}
