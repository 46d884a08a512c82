// GitHub: the community catalogue and repeated release checks. In one run:
//   - the real catalogue CSV (copied into the benchmark's data folder at build time) read from
//     disk into the adapter's index, by our reader alone, and through a restarted adapter from
//     its disk copy;
//   - the reference: python3's csv module reading the same file (csv.reader and DictReader),
//     and python3 -c "pass" to show how much of it is the interpreter's start;
//   - Latest for 100 GitHub-only projects without a token against the fake GitHub, twice (and
//     once more after a restart), counting the requests: the repeated rounds must be answered
//     by ETag revalidation (304) and must not fetch the catalogue again.
// The ratios and the counts are printed at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/endpoints.h"
#include "core/files.h"
#include "core/tasks.h"
#include "python_reference.h"
#include "ratio_reporter.h"
#include "source/github/catalogue.h"
#include "source/github/csv.h"
#include "source/github/github.h"
#include "source/http/http.h"
#include "support/fake_github.h"
#include "support/fakesites.h"
#include "temp_dir.h"
#include "wow/flavor.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

fs::path cataloguePath() {
  if (const char* p = getenv("QUORVANE_BENCH_CATALOGUE")) return p;
  return QUORVANE_BENCH_CATALOGUE;
}

struct Fixture {
  fs::path dir;
  fs::path file = cataloguePath();
  std::string body;
  std::size_t rows = 0;

  Fixture() {
    dir = quorvane::bench::MakeTempDir("quorvane-github-bench");
    if (auto text = core::ReadFile(file)) body = std::move(*text);
    if (auto cat = source::decodeCatalogue(body)) rows = (*cat)->rows.size();
    // Nothing here may reach the real site: the catalogue comes from a disk copy and its
    // address points at a port where nobody listens.
    core::Endpoints e = core::GetEndpoints();
    e.GitHubCatalogue = "https://127.0.0.1:9/addons.csv";
    core::SetEndpoints(e);
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Read from disk and index, as a reload of the catalogue does.
void BM_CatalogueFromDisk(benchmark::State& state) {
  for (auto _ : state) {
    auto text = core::ReadFile(fixture().file);
    if (!text) {
      state.SkipWithError("no catalogue copy");
      return;
    }
    auto cat = source::decodeCatalogue(*text);
    if (!cat || (*cat)->rows.empty()) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(cat);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().body.size()));
  state.counters["rows"] = static_cast<double>(fixture().rows);
}
BENCHMARK(BM_CatalogueFromDisk)->Unit(benchmark::kMillisecond)->MinTime(1);

// Only the records, as csv.reader gives them.
void BM_CSVRecordsOnly(benchmark::State& state) {
  const std::string& body = fixture().body;
  for (auto _ : state) {
    source::CSVReader r(body);
    std::vector<std::string_view> fields;
    std::size_t n = 0;
    while (true) {
      auto got = r.Next(fields);
      if (!got) state.SkipWithError("malformed");
      if (!got || !*got) break;
      n += fields.size();
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_CSVRecordsOnly)->Unit(benchmark::kMillisecond)->MinTime(1);

// A restarted adapter: the first question loads the disk copy through the HTTP client's list
// cache, decodes and indexes it.
void BM_CatalogueLoadThroughAdapter(benchmark::State& state) {
  const fs::path cache = fixture().dir / "cache";
  fs::create_directories(cache);
  fs::copy_file(fixture().file, cache / "github-catalogue.csv", fs::copy_options::overwrite_existing);
  source::Client client(cache, "Quorvane/bench");
  const wow::Flavor& retail = wow::Flavors()[1];
  for (auto _ : state) {
    source::GitHub site(client, [] { return std::string(); });
    // Any row's id does: the answer matters less than the load behind it.
    benchmark::DoNotOptimize(site.FindSame(core::Context::Background(), "curseforge", "1", retail));
  }
}
BENCHMARK(BM_CatalogueLoadThroughAdapter)->Unit(benchmark::kMillisecond)->MinTime(1);

void BM_ReferencePythonCSVReader(benchmark::State& state) {
  quorvane::bench::RunPython(state, {"python3", "-c", "import csv,sys; list(csv.reader(open(sys.argv[1], newline='')))",
                                     fixture().file.string()});
}
BENCHMARK(BM_ReferencePythonCSVReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_ReferencePythonDictReader(benchmark::State& state) {
  quorvane::bench::RunPython(state,
                             {"python3", "-c", "import csv,sys; list(csv.DictReader(open(sys.argv[1], newline='')))",
                              fixture().file.string()});
}
BENCHMARK(BM_ReferencePythonDictReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

using quorvane::bench::BM_ReferencePythonStart;
BENCHMARK(BM_ReferencePythonStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// ---- Repeated release checks against the fake GitHub ----

constexpr int kProjects = 100;

struct RoundCount {
  int api = 0, full = 0, notModified = 0, catalogue = 0, releaseJSON = 0, total = 0;
  double ms = 0;
  int failed = 0;
};

// One listing's worth of questions to the adapter for each project: the grouping's look-up of
// the GitHub repository the catalogue names for the addon's WoWInterface id, then the latest
// release, six projects in flight.
RoundCount round(testkit::FakeSites& fake, testkit::FakeGitHub& gh, source::GitHub& site) {
  fake.ResetCounts();
  gh.ResetCounts();
  const wow::Flavor& retail = wow::Flavors()[1];
  std::atomic<int> failed{0};
  auto start = std::chrono::steady_clock::now();
  core::ForEachLimited(kProjects, 6, [&](std::size_t i) {
    auto ctx = core::Context::Background();
    std::string repo = site.FindSame(ctx, "wowi", std::to_string(10000 + i), retail);
    if (repo.empty()) {
      ++failed;
      return;
    }
    auto got = site.Latest(ctx, repo, retail, source::Channel::Stable);
    if (got.err) ++failed;
  });
  RoundCount c;
  c.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  c.failed = failed;
  c.full = gh.Full();
  c.notModified = gh.NotModified();
  c.api = fake.Count(gh.APIHost());
  c.catalogue = fake.Count(gh.CatalogueHost(), gh.CataloguePath());
  for (const auto& r : fake.Requests()) c.releaseJSON += r.Path.ends_with("/release.json") ? 1 : 0;
  c.total = fake.Total();
  return c;
}

void releaseChecks() {
  // The catalogue's real address again, answered by the fake site.
  core::Endpoints e = core::GetEndpoints();
  e.GitHubCatalogue = core::Endpoints::Defaults().GitHubCatalogue;
  core::SetEndpoints(e);
  testkit::FakeSites fake;
  fake.Install();
  testkit::FakeGitHub gh(fake);
  fake.SetLatency(std::chrono::milliseconds(5));
  std::vector<testkit::CatalogueRow> rows;
  for (int i = 0; i < kProjects; ++i) {
    const std::string name = fmt::format("Addon{:03}", i);
    testkit::GitHubRelease rel{.tag = "v1." + std::to_string(i),
                               .assets = {{.name = name + ".zip", .body = "PK"}, {.name = name + "-classic.zip"}}};
    // Half of them publish the packager's metadata.
    if (i % 2 == 0) rel.assets.push_back(testkit::FakeGitHub::ReleaseJSON({{name + ".zip", {"mainline"}}}));
    gh.Add({.fullName = "dev" + std::to_string(i % 7) + "/" + name, .releases = {rel}});
    rows.push_back({.fullName = "dev" + std::to_string(i % 7) + "/" + name, .wowiID = std::to_string(10000 + i)});
  }
  gh.SetCatalogue(rows);

  const fs::path cache = fixture().dir / "cache-checks";
  source::Client client(cache, "Quorvane/bench");
  auto site = std::make_unique<source::GitHub>(client, [] { return std::string(); });
  RoundCount first = round(fake, gh, *site);
  RoundCount second = round(fake, gh, *site);
  site = std::make_unique<source::GitHub>(client, [] { return std::string(); });
  RoundCount restarted = round(fake, gh, *site);

  std::printf("\nLatest for %d GitHub-only projects without a token (5 ms per answer, 6 in flight):\n", kProjects);
  std::printf("  %-22s %6s %9s %9s %8s %10s %12s %8s %7s\n", "round", "total", "api", "api 200", "api 304", "catalogue",
              "release.json", "failed", "ms");
  auto line = [](const char* name, const RoundCount& c) {
    std::printf("  %-22s %6d %9d %9d %8d %10d %12d %8d %7.0f\n", name, c.total, c.api, c.full, c.notModified,
                c.catalogue, c.releaseJSON, c.failed, c.ms);
  };
  line("first", first);
  line("second", second);
  line("after a restart", restarted);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (fixture().body.empty()) {
    // The release checks need no copy; the catalogue's figures are left out.
    std::printf("no copy of the catalogue at %s (set QUORVANE_BENCH_CATALOGUE): catalogue figures left out\n",
                fixture().file.c_str());
    releaseChecks();
    return 0;
  }
  std::printf("catalogue: %s, %.0f KB, %zu rows\n", fixture().file.c_str(),
              static_cast<double>(fixture().body.size()) / 1e3, fixture().rows);
  quorvane::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto get = [&](const char* name) { return reporter.Ms(name); };
  const double ours = get("BM_CatalogueFromDisk");
  const double adapter = get("BM_CatalogueLoadThroughAdapter");
  const double reader = get("BM_ReferencePythonCSVReader");
  const double dict = get("BM_ReferencePythonDictReader");
  const double start = get("BM_ReferencePythonStart");
  if (ours > 0 && reader > 0) {
    std::printf("\npython3 csv.reader / ours (disk to index):               %.1fx\n", reader / ours);
    std::printf("python3 csv.reader (start removed) / ours:               %.1fx\n", (reader - start) / ours);
    std::printf("python3 csv.DictReader / ours:                           %.1fx\n", dict / ours);
    std::printf("python3 csv.DictReader (start removed) / ours:           %.1fx\n", (dict - start) / ours);
  }
  if (adapter > 0 && reader > 0) {
    std::printf("python3 csv.reader (start removed) / restarted adapter:  %.1fx\n", (reader - start) / adapter);
  }
  releaseChecks();
  benchmark::Shutdown();
  return 0;
}
