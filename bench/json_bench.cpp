// Reading a hostile answer: one object with many keys (the shape that made the ordered reading
// quadratic). In the same run: the program's reading (ParseJSON, sorted objects) at 200,000 keys,
// and the ordered reading it replaced at 10,000 and 20,000 keys (doubling the keys quadruples
// its time), and the reference: python3's json.loads of the 200,000-key text.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "core/files.h"
#include "core/json.h"

extern char** environ;

namespace {

using namespace quorvane;

std::string wide_object(int keys) {
  std::string s = "{";
  for (int i = 0; i < keys; ++i) s += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":" + std::to_string(i);
  return s + "}";
}

void BM_ParseJSON(benchmark::State& state) {
  const std::string text = wide_object(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(core::ParseJSON(text));
}
BENCHMARK(BM_ParseJSON)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_OrderedReadingReplaced(benchmark::State& state) {
  const std::string text = wide_object(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(core::Json::parse(text));
}
BENCHMARK(BM_OrderedReadingReplaced)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Python3JsonLoads(benchmark::State& state) {
  const std::string file = "/tmp/quorvane-json-bench.json";
  (void)core::WriteFileAtomic(file, wide_object(200000));
  const char* argv[] = {"python3", "-c", "import json,sys; json.loads(open(sys.argv[1]).read())", file.c_str(),
                        nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("python3 missing");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  std::remove(file.c_str());
}
BENCHMARK(BM_Python3JsonLoads)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
