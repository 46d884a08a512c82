// Decoding and indexing the WoWInterface file list. A synthetic list of 30,000 projects (about
// 20 MB, the site's field names and value forms) is written once; then, in the same run:
//   - our decoder with both indexes (the work done under the adapter's lock on every reload),
//   - the whole load through the adapter from a fresh disk copy (read, decode, index, publish),
//   - a plain parse of the same text with the general JSON library, to show why the list has
//     its own decoder,
//   - the reference: python3 -c "import json,sys; json.load(open(sys.argv[1]))" on the same file,
//     and python3 -c "pass" to show how much of it is the interpreter's start,
//   - for scale, a search, a catalogue page and a folder match of 500 folders over the list, and the
//     search as it was when every entry's texts were lower-cased again for each query.
// The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/endpoints.h"
#include "core/files.h"
#include "core/json.h"
#include "python_reference.h"
#include "ratio_reporter.h"
#include "source/http/http.h"
#include "source/text.h"
#include "source/wowi/wowi.h"
#include "source/wowi/wowi_list.h"
#include "temp_dir.h"
#include "wow/flavor.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

constexpr int kEntries = 30'000;

const char* const kWords[] = {"Raid",  "Alert", "Bar",    "Tools",  "Quest",  "Helper", "Map",     "Frame",
                              "Unit",  "Aura",  "Timer",  "Bag",    "Loot",   "Mail",   "Chat",    "Tooltip",
                              "Boss",  "Mod",   "Damage", "Meter",  "Cast",   "Plate",  "Minimap", "Button",
                              "Guild", "Trade", "Skill",  "Talent", "Action", "Hotkey", "Halo",    "Classic"};
const char* const kVersions[][2] = {{"12.1.5", "Midnight"},         {"11.2.7", "The War Within"},
                                    {"11.0.5", "The War Within"},   {"5.5.1", "Mists Classic"},
                                    {"4.4.2", "Cataclysm Classic"}, {"1.15.7", "Classic"},
                                    {"2.5.4", "TBC Anniversary"}};

std::string makeFileList() {
  std::mt19937_64 rng(20261217);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::string out = "[";
  for (int i = 0; i < kEntries; ++i) {
    const int uid = 1000 + i * 3 + static_cast<int>(pick(3));
    std::string name;
    const std::size_t words = 2 + pick(3);
    for (std::size_t w = 0; w < words; ++w) {
      if (w) name += ' ';
      name += kWords[pick(std::size(kWords))];
    }
    if (pick(20) == 0) name += " &amp; Friends";
    std::string slug;
    for (char c : name) {
      if (std::isalnum(static_cast<unsigned char>(c))) slug += c;
    }
    std::string compat;
    const std::size_t nv = pick(5);
    for (std::size_t v = 0; v < nv; ++v) {
      const auto& ver = kVersions[pick(std::size(kVersions))];
      compat += fmt::format("{}{{\"version\": \"{}\", \"name\": \"{}\"}}", v ? ", " : "", ver[0], ver[1]);
    }
    std::string dirs = fmt::format("\"{}\"", slug);
    for (std::size_t d = 0, nd = pick(3); d < nd; ++d) dirs += fmt::format(", \"{}_{}\"", slug, kWords[pick(32)]);
    std::string thumbs, imgs;
    for (std::size_t p = 0, np = pick(4); p < np; ++p) {
      const int pic = 10000 + static_cast<int>(pick(90000));
      thumbs += fmt::format("{}\"https://cdn-wow.mmoui.com/preview/tiny/pvw{}.jpg\"", p ? ", " : "", pic);
      imgs += fmt::format("{}\"https://cdn-wow.mmoui.com/preview/pvw{}.jpg\"", p ? ", " : "", pic);
    }
    out += fmt::format(
        "{}\n {{\"UID\": \"{}\", \"UICATID\": \"{}\", \"UIVersion\": \"v{}.{}.{}\", \"UIDate\": {},\n"
        "  \"UIName\": \"{}\", \"UIAuthorName\": \"{}{}\",\n"
        "  \"UIFileInfoURL\": \"https://www.wowinterface.com/downloads/info{}-{}.html\",\n"
        "  \"UIDownloadTotal\": \"{}\", \"UIDownloadMonthly\": \"{}\", \"UIFavoriteTotal\": \"{}\",\n"
        "  \"UICompatibility\": {}, \"UIDir\": [{}],\n"
        "  \"UIIMG_Thumbs\": {}, \"UIIMGs\": {},\n"
        "  \"UISiblings\": null, \"UIDonationLink\": \"{}\"}}",
        i ? "," : "", uid, 5 + pick(150), pick(12), pick(30), pick(100),
        1'500'000'000'000LL + static_cast<long long>(pick(300'000'000'000ULL)), name, kWords[pick(32)], pick(1000), uid,
        slug, pick(5'000'000), pick(20'000), pick(3000), nv ? "[" + compat + "]" : "null", dirs,
        thumbs.empty() ? "null" : "[" + thumbs + "]", imgs.empty() ? "null" : "[" + imgs + "]",
        pick(3) ? "" : fmt::format("https://www.paypal.com/donate?hosted_button_id=EXAMPLE{}", uid));
  }
  out += "\n]\n";
  return out;
}

// Resident memory of this process.
double residentMB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

struct Fixture {
  fs::path dir;
  fs::path file;
  std::string body;
  std::shared_ptr<source::wowiList> list;
  double keptMB = 0;  // resident memory the decoded list holds

  Fixture() {
    dir = quorvane::bench::MakeTempDir("quorvane-wowi-bench");
    file = dir / "filelist.json";
    body = makeFileList();
    (void)core::WriteFileAtomic(file, body);
    const double before = residentMB();
    list = *source::decodeFileList(body);
    keptMB = residentMB() - before;
    // Nothing here may reach the real site: the list and the categories come from disk copies,
    // and the address points at a port where nobody listens.
    core::Endpoints e = core::GetEndpoints();
    e.WoWIAPI = "https://127.0.0.1:9/v3/game/WOW";
    core::SetEndpoints(e);
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DecodeAndIndex(benchmark::State& state) {
  const std::string& body = fixture().body;
  for (auto _ : state) {
    auto list = source::decodeFileList(body);
    if (!list || (*list)->entries.size() != kEntries) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_DecodeAndIndex)->Unit(benchmark::kMillisecond)->MinTime(2);

const char kCategories[] =
    R"([{"UICATID": "19", "UICATTitle": "Action Bar Mods", "UICATICON": "", "UICATParentIDs": ["0", "23"]},)"
    R"( {"UICATID": "23", "UICATTitle": "UI Modifications", "UICATICON": "", "UICATParentIDs": null}])";

// A cache folder holding fresh copies of the list and the categories.
fs::path cacheWithCopies(const std::string& name) {
  const fs::path cache = fixture().dir / name;
  fs::create_directories(cache);
  fs::copy_file(fixture().file, cache / "wowi-filelist.json", fs::copy_options::overwrite_existing);
  (void)core::WriteFileAtomic(cache / "wowi-categories.json", kCategories);
  return cache;
}

// A restart with a fresh disk copy: no request, the adapter reads, decodes and indexes the file.
void BM_LoadFromDiskCopy(benchmark::State& state) {
  source::Client client(cacheWithCopies("cache"), "Quorvane/bench");
  const wow::Flavor& retail = wow::Flavors()[1];
  const std::string first(fixture().list->entries.front().UID);
  for (auto _ : state) {
    source::WoWInterface site(client);
    auto a = site.Lookup(core::Context::Background(), first, retail);
    if (!a) state.SkipWithError("the disk copy was not used");
  }
}
BENCHMARK(BM_LoadFromDiskCopy)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_GeneralJSONParseOnly(benchmark::State& state) {
  const std::string& body = fixture().body;
  for (auto _ : state) {
    auto j = core::ParseJSON(body);
    if (!j) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_GeneralJSONParseOnly)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ReferencePythonJSONLoad(benchmark::State& state) {
  quorvane::bench::RunPython(
      state, {"python3", "-c", "import json,sys; json.load(open(sys.argv[1]))", fixture().file.string()});
}
BENCHMARK(BM_ReferencePythonJSONLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

using quorvane::bench::BM_ReferencePythonStart;
BENCHMARK(BM_ReferencePythonStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// ---- For scale: answers from memory over the same list ----

struct Loaded {
  fs::path cache;
  std::unique_ptr<source::Client> client;
  std::unique_ptr<source::WoWInterface> site;
  Loaded() {
    cache = cacheWithCopies("cache-mem");
    client = std::make_unique<source::Client>(cache, "Quorvane/bench");
    site = std::make_unique<source::WoWInterface>(*client);
  }
};

Loaded& loaded() {
  static Loaded l;
  return l;
}

void BM_SearchFromMemory(benchmark::State& state) {
  auto& site = *loaded().site;
  const wow::Flavor& retail = wow::Flavors()[1];
  for (auto _ : state) {
    auto hits = site.Search(core::Context::Background(), "raid alert", retail);
    if (!hits || hits->empty()) state.SkipWithError("no hits");
  }
}
BENCHMARK(BM_SearchFromMemory)->Unit(benchmark::kMillisecond);

// The same search as the list held it before its texts were kept lower-cased: every entry's name,
// author and folders folded again for each query. Same hits, same order, same records out.
void BM_SearchFoldingPerQuery(benchmark::State& state) {
  const auto& l = *fixture().list;
  const wow::Flavor& retail = wow::Flavors()[1];
  struct Hit {
    std::uint32_t index;
    int rank;
    int score;
    std::int64_t popularity;
  };
  for (auto _ : state) {
    std::vector<Hit> hits;
    std::string folders;
    for (std::uint32_t i = 0; i < l.entries.size(); ++i) {
      const auto& e = l.entries[i];
      folders.clear();
      for (std::string_view d : l.dirs(e)) {
        if (!folders.empty()) folders += ' ';
        folders += d;
      }
      auto [score, matched] = source::matchQuery("raid alert", e.Name, {e.Author, folders});
      if (!matched) continue;
      hits.push_back({i, source::CompatRank(source::compatVerdict(l, e, retail)), score, e.DownloadMonthly});
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      if (a.score != b.score) return a.score > b.score;
      return a.popularity > b.popularity;
    });
    std::vector<source::Addon> out;
    for (std::size_t i = 0; i < hits.size() && i < source::WoWInterface::kSearchLimit; ++i) {
      out.push_back(source::addon(l, l.entries[hits[i].index], retail));
    }
    if (out.empty()) state.SkipWithError("no hits");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SearchFoldingPerQuery)->Unit(benchmark::kMillisecond);

void BM_BrowsePageFromMemory(benchmark::State& state) {
  auto& site = *loaded().site;
  const wow::Flavor& retail = wow::Flavors()[1];
  for (auto _ : state) {
    auto page = site.Browse(core::Context::Background(), {.Sort = "trending", .Page = 3}, retail);
    if (!page || page->Addons.size() != 40) state.SkipWithError("no page");
  }
}
BENCHMARK(BM_BrowsePageFromMemory)->Unit(benchmark::kMillisecond);

void BM_MatchFolders500(benchmark::State& state) {
  auto& site = *loaded().site;
  const auto& l = *fixture().list;
  std::vector<std::string> folders;
  for (std::size_t i = 0; folders.size() < 500; i += 37) {
    for (auto d : l.dirs(l.entries[i % l.entries.size()])) folders.emplace_back(d);
  }
  const wow::Flavor& retail = wow::Flavors()[1];
  for (auto _ : state) {
    auto m = site.MatchFolders(core::Context::Background(), folders, retail);
    if (!m || m->empty()) state.SkipWithError("nothing matched");
  }
}
BENCHMARK(BM_MatchFolders500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("synthetic file list: %d entries, %.1f MB; the decoded list keeps %.1f MB resident\n", kEntries,
              static_cast<double>(fixture().body.size()) / 1e6, fixture().keptMB);
  quorvane::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto get = [&](const char* name) { return reporter.Ms(name); };
  const double ours = get("BM_DecodeAndIndex");
  const double disk = get("BM_LoadFromDiskCopy");
  const double general = get("BM_GeneralJSONParseOnly");
  const double python = get("BM_ReferencePythonJSONLoad");
  const double start = get("BM_ReferencePythonStart");
  if (ours > 0 && python > 0) {
    std::printf("\npython3 json.load / decode+index:            %.1fx\n", python / ours);
    std::printf("python3 json.load (start removed) / decode+index: %.1fx\n", (python - start) / ours);
  }
  if (disk > 0 && python > 0) std::printf("python3 json.load / load from disk copy:     %.1fx\n", python / disk);
  if (ours > 0 && general > 0) std::printf("general JSON parse only / decode+index:      %.1fx\n", general / ours);
  const double folded = get("BM_SearchFromMemory");
  const double per_query = get("BM_SearchFoldingPerQuery");
  if (folded > 0 && per_query > 0) {
    std::printf("search, texts folded per query: %.2f ms; folded with the list: %.2f ms (%.1fx)\n", per_query, folded,
                per_query / folded);
  }
  benchmark::Shutdown();
  return 0;
}
