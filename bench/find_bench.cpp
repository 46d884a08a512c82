// Finding addons across sites:
//  - a search across five sites that answer after 50, 80, 120, 200 and 300 ms (stand-in adapters,
//    30 records each, over a client with 200 addon folders), beside the bare wait for the same five
//    answers on five threads: what the search adds to its slowest site;
//  - a mixed catalogue page of CurseForge and WoWInterface (the real adapters over the fake sites,
//    50 ms per answer): the first visit, and a second visit within the cache time with the
//    requests it made.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "config/store.h"
#include "core/json.h"
#include "manager/manager.h"
#include "manager/table_catalog.h"
#include "source/curseforge/curseforge.h"
#include "source/wowi/wowi.h"
#include "support/fake_curseforge.h"
#include "support/fake_game.h"
#include "support/fakesites.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace std::chrono_literals;
using core::Json;

// Paired by index with kSites, so both arrays need the same length. The largest value, 300, is
// repeated by hand in the slowest_site_ms counter.
constexpr std::chrono::milliseconds kLatencies[] = {50ms, 80ms, 120ms, 200ms, 300ms};
const char* const kSites[][2] = {{"curseforge", "CurseForge"},
                                 {"wago", "Wago Addons"},
                                 {"wowi", "WoWInterface"},
                                 {"tukui", "Tukui"},
                                 {"github", "GitHub"}};

fs::path tempDir(const char* name) { return bench::MakeTempDir(name); }

// A Retail client with addon folders, and a store pointed at it.
std::shared_ptr<config::Store> gameAndStore(const fs::path& dir, int addons) {
  // Game and data folders both sit under dir, and the callers put their cache there too, so one
  // remove_all clears everything.
  testkit::FakeGame game(dir / "game");
  game.BuildInfo({{"wow", "11.0.5.57689"}});
  game.Client("_retail_");
  game.AddOns("_retail_");
  for (int i = 0; i < addons; ++i) {
    const std::string folder = "Addon" + std::to_string(i);
    // Ids run from 10000: folder Addon7 carries 10007. The catalogue's WoWInterface records start
    // at 20000, so no installed addon shares an id with them.
    testkit::TOCSpec spec{
        "Addon " + std::to_string(i), "110005", "1.0", "Someone", {"## X-WoWI-ID: " + std::to_string(10000 + i)}};
    game.Addon("_retail_", folder, {{folder + ".toc", testkit::TOCText(spec)}});
  }
  auto store = *config::Store::Open((dir / "data").string());
  (void)store->Claim();
  (void)store->Update([&](config::Settings& s) { s.WoWRoot = (dir / "game").string(); });
  return store;
}

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A benchmark left out by a filter leaves no key here, which is how main knows what to print.
std::map<std::string, double> results;  // benchmark -> ms per iteration, for the summary

// The sleeps overlap, so an iteration lasts about as long as the longest, 300 ms, and not their
// sum of 750 ms.
void BM_IdealFiveAnswers(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::jthread> waits;
    for (auto d : kLatencies) waits.emplace_back([d] { std::this_thread::sleep_for(d); });
    // Destroying a jthread joins it, so clear() returns once the longest sleep is over. Without it
    // the clock would be read while the threads still slept.
    waits.clear();
    total += msSince(start);
  }
  results["ideal"] = total / static_cast<double>(state.iterations());
}
// Real time is needed because sleeping threads use almost no CPU time.
BENCHMARK(BM_IdealFiveAnswers)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_SearchFiveSites(benchmark::State& state) {
  const fs::path dir = tempDir("quorvane-search-bench");
  auto store = gameAndStore(dir, 200);
  manager::Sites::Adapters adapters;
  for (std::size_t i = 0; i < std::size(kSites); ++i) {
    auto site = std::make_shared<testkit::TableCatalogSite>(kSites[i][0], kSites[i][1]);
    site->wait = kLatencies[i];
    for (int r = 0; r < 30; ++r) {
      // With r % 20, 30 records share 20 names: records 0 and 20 are both "Raid Alert 0", with
      // 1000 and 980 as the last argument. All five sites get the same names, so the search meets
      // repeats within a site and between sites.
      site->found.push_back(site->Rec(std::to_string(r), "Raid Alert " + std::to_string(r % 20), 1000 - r));
    }
    adapters.emplace_back(kSites[i][0], site);
  }
  {
    // The inner block destroys the manager before its cache folder is removed below.
    manager::Manager m(store, source::NewClient(dir / "cache", "bench"), adapters);
    double total = 0;
    std::size_t items = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      auto r = m.Search(core::Context::Background(), "raid alert", false);
      // Taken before the result is checked, so the summary's figure covers the Search call alone.
      total += msSince(start);
      if (!r || !r->Errors.empty()) state.SkipWithError("the search failed");
      items = r->Items.size();
    }
    results["search"] = total / static_cast<double>(state.iterations());
    state.counters["items"] = static_cast<double>(items);
    state.counters["slowest_site_ms"] = 300;
  }
  fs::remove_all(dir);
}
// A fixed count also spares the library trial runs to choose one, each of which would build the
// 200 folders again.
BENCHMARK(BM_SearchFiveSites)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// CurseForge and WoWInterface over the fake sites, each with 100 projects in the same category.
struct Catalogue {
  // Members are built in this order: the constructor needs dir, and cf is built on fake, so fake
  // must stay above it.
  fs::path dir = tempDir("quorvane-browse-bench");
  testkit::FakeSites fake;
  testkit::FakeCurseForge cf{fake};
  std::unique_ptr<manager::Manager> m;

  Catalogue() {
    fake.Install();
    auto store = gameAndStore(dir, 50);
    cf.AddCategory({.id = 1018, .name = "Action Bars"});
    Json list = Json::array();
    for (int i = 0; i < 100; ++i) {
      cf.Add({.id = 500000 + i,
              .name = "Bar Mod " + std::to_string(i),
              .slug = "bar-mod-" + std::to_string(i),
              .downloads = 100000 - i,
              .categories = {1018},
              .files = {{.id = 7000000 + i, .types = {517}}}});
      // Names are shifted by 50: record 0 here is "Bar Mod 50", also CurseForge's project 50.
      // Names 50 to 99 are thus on both sites, and the 200 records carry 150 different names.
      list.push_back(Json{{"UID", std::to_string(20000 + i)},
                          {"UICATID", "19"},
                          {"UIVersion", "1.0"},
                          {"UIDate", 1790000000000LL},
                          {"UIName", "Bar Mod " + std::to_string(i + 50)},
                          {"UIAuthorName", "Someone"},
                          {"UIDownloadTotal", std::to_string(5000 - i)},
                          {"UICompatibility", Json::array({Json{{"version", "11.0.5"}}})},
                          {"UIDir", Json::array({"BarMod" + std::to_string(i + 50)})}});
    }
    fake.Route("api.mmoui.com", "/v3/game/WOW/filelist.json", testkit::Reply{.body = list.dump()});
    // Category 19 must match the UICATID of the records above and the "wowi:19" that page() asks
    // for, as 1018 must for CurseForge.
    fake.Route("api.mmoui.com", "/v3/game/WOW/categorylist.json",
               testkit::Reply{.body = R"([{"UICATID": "19", "UICATTitle": "Action Bar Mods"}])"});
    fake.SetLatency(50ms);
    auto client = source::NewClient(dir / "cache", "bench");
    auto curse = source::NewCurseForge(*client, [] { return std::string(testkit::FakeCurseForge::kKey); });
    auto wowi = source::NewWoWInterface(*client);
    // The adapters are made from *client first, because the move leaves this handle unusable.
    m = std::make_unique<manager::Manager>(store, std::move(client),
                                           manager::Sites::Adapters{{"curseforge", curse}, {"wowi", wowi}});
  }
  ~Catalogue() {
    // Members outlive the destructor's body, so without this reset the manager would still exist
    // while its folder is deleted.
    m.reset();
    fs::remove_all(dir);
  }
  // Both visits go through here with identical arguments, so the repeats can be answered from what
  // the first one cached.
  core::Result<manager::BrowseResult> page() {
    return m->Browse(core::Context::Background(), "curseforge,wowi", "popular", "curseforge:1018+wowi:19",
                     "curseforge:40,wowi:40", false);
  }
};

void BM_BrowseMixedPageAgain(benchmark::State& state) {
  Catalogue c;
  // Timed outside the loop because only one visit per Catalogue can find the cache empty.
  auto start = std::chrono::steady_clock::now();
  auto first = c.page();
  const double first_ms = msSince(start);
  // An empty page or a non-empty Sites ends the benchmark before any result is stored, so main
  // prints no catalogue line.
  if (!first || first->Items.empty() || !first->Sites.empty()) {
    state.SkipWithError("the first visit failed");
    return;
  }
  // Must be read before ResetCounts, so that the later total covers the repeat visits alone.
  const int first_requests = c.fake.Total();
  c.fake.ResetCounts();
  double total = 0;
  for (auto _ : state) {
    start = std::chrono::steady_clock::now();
    auto again = c.page();
    total += msSince(start);
    if (!again || again->Items.size() != first->Items.size()) state.SkipWithError("the second visit differs");
  }
  results["browse first"] = first_ms;
  results["browse again"] = total / static_cast<double>(state.iterations());
  // A sum over all 20 repeat visits, not an average: one request per visit would show as 20, and 0
  // means none reached the fake sites.
  results["browse requests"] = c.fake.Total();
  state.counters["items"] = static_cast<double>(first->Items.size());
  state.counters["first_visit_ms"] = first_ms;
  state.counters["first_visit_requests"] = first_requests;
  state.counters["requests_again"] = c.fake.Total();
}
BENCHMARK(BM_BrowseMixedPageAgain)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv; anything left over stops the program before a
  // benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // Both figures are needed, and count() looks without inserting, where operator[] would add a
  // zero. For example, 306.4 ms against 300.4 ms prints as 6.0 ms added and 1.020x.
  if (results.count("search") && results.count("ideal")) {
    std::printf("\nsearch of five sites: %.1f ms; the five answers alone: %.1f ms; the search adds %.1f ms (%.3fx)\n",
                results["search"], results["ideal"], results["search"] - results["ideal"],
                results["search"] / results["ideal"]);
  }
  // One check is enough, since the three browse results are stored together after the loop.
  if (results.count("browse again")) {
    std::printf("mixed catalogue page: first visit %.1f ms; again within five minutes %.2f ms with %.0f requests\n",
                results["browse first"], results["browse again"], results["browse requests"]);
  }
  benchmark::Shutdown();
  return 0;
}
