// The update check of a whole AddOns folder against a fake WoWInterface over real HTTPS:
//  - a listing of 500 addon folders with warm caches (no request made);
//  - a fresh listing of 300 addons whose site answers each request after 50 ms, beside the ideal
//    time for six look-ups in flight (ceil(300 / 6) x 50 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "addons_world.h"

namespace {

using namespace quorvane;
using bench::World;

void BM_ListWarm500(benchmark::State& state) {
  World w(500);
  auto first = w.m->List(core::Context::Background(), true);  // fills every cache
  if (!first) state.SkipWithError(first.error().text().c_str());
  w.fake->ResetCounts();
  for (auto _ : state) {
    auto r = w.m->List(core::Context::Background(), false);
    benchmark::DoNotOptimize(r);
  }
  state.counters["requests"] = w.fake->Total();
  state.counters["addons"] = 500;
}
BENCHMARK(BM_ListWarm500)->Unit(benchmark::kMillisecond);

void BM_ListFresh300At50ms(benchmark::State& state) {
  World w(300);
  (void)w.m->List(core::Context::Background(), true);  // the file list itself is kept for hours
  w.fake->SetLatency(std::chrono::milliseconds(50));
  const double ideal_ms = std::ceil(300.0 / 6.0) * 50.0;
  double total_ms = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = w.m->List(core::Context::Background(), true);
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(r);
  }
  state.counters["ideal_ms"] = ideal_ms;
  state.counters["ratio_to_ideal"] = total_ms / static_cast<double>(state.iterations()) / ideal_ms;
}
BENCHMARK(BM_ListFresh300At50ms)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
