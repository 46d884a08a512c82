// Archives: extracting a large addon release (a ~200 MB zip of a few thousand files: code, textures
// and sounds, as big addon packs ship) compared in the same run with `unzip -q -o` of the same file
// into a fresh folder; and inspecting an archive of 10,000 entries.
//
// Both extraction runs start from the same archive in the page cache and write into a fresh folder;
// written data is flushed between iterations, outside the timed part, so neither side pays for the
// other's write-back.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "ratio_reporter.h"
#include "temp_dir.h"

// Times archive extraction against the unzip command, and separately times opening and inspecting
// an archive with many small entries. The input archives are generated on first use by filling a
// folder with synthetic files, zipping it and deleting it. Everything lives under g_root, which
// main sets before the benchmarks run and removes at the end. Extraction runs write into numbered
// output folders that are cleared while the timer is paused. The reporter collects the times, from
// which main prints one ratio.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

fs::path g_root;

const wow::Flavor& Retail() { return wow::Flavors()[1]; }

// Creates missing parent folders first, because an ofstream does not. The temporary stream closes
// at the end of its statement, so the content is in the file before zipFolder reads it.
void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Lua-like code: compresses about as well as real addon code.
std::string code(std::mt19937_64& rng, std::size_t bytes) {
  static const char* words[] = {"local", "function", "end",         "if",       "then",     "return",
                                "self",  "frame",    "CreateFrame", "UIParent", "SetPoint", "nil",
                                "true",  "false",    "for",         "in",       "pairs",    "GetSpellInfo"};
  std::string s;
  s.reserve(bytes + 64);
  // Whole lines are appended, so the result can pass the requested size. The longest line is 2 + 6
  // * 18 + 1 = 111 characters, which gives an overshoot of at most 110.
  while (s.size() < bytes) {
    s += "  ";
    for (int w = 0; w < 6; ++w) {
      s += words[rng() % std::size(words)];
      if (rng() % 3 == 0) {
        s += '_';
        s += std::to_string(rng() % 10000);
      }
      s += ' ';
    }
    s += '\n';
  }
  return s;
}

// Texture-like data: runs of repeated pixels mixed with noise.
std::string texture(std::mt19937_64& rng, std::size_t bytes) {
  std::string s(bytes, '\0');
  for (std::size_t i = 0; i < bytes;) {
    std::size_t run = 1 + rng() % 24;
    char c = static_cast<char>(rng());
    // Every fourth byte of a run is random and the others repeat c, so a run of 8 is c c c r c c c
    // r. The check on i cuts the last run at the end of the buffer.
    for (std::size_t k = 0; k < run && i < bytes; ++k) s[i++] = (k % 4 == 3) ? static_cast<char>(rng()) : c;
  }
  return s;
}

// Sound-like data: does not compress.
std::string noise(std::mt19937_64& rng, std::size_t bytes) {
  std::string s(bytes, '\0');
  // Only whole groups of 8 bytes are filled. A size of 20 gets 16 random bytes and keeps 4 zeros
  // at the end.
  for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// Zips a folder with libzip: every file and directory, deflated.
void zipFolder(const fs::path& dir, const fs::path& out) {
  int code = 0;
  zip_t* za = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) throw std::runtime_error("zip_open");
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir)) paths.push_back(e.path());
  // Directory iteration has no guaranteed order. Sorting fixes the order of entries and puts each
  // folder before its contents.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    std::string name = p.lexically_relative(dir).string();
    if (fs::is_directory(p)) {
      zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    zip_source_t* s = zip_source_file(za, p.c_str(), 0, -1);
    zip_int64_t i = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (i < 0) throw std::runtime_error("zip_file_add");
    // For Unix entries the file mode sits in the upper 16 bits of the external attributes, hence
    // the shift.
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644) << 16);
  }
  // libzip reads the source files while closing the archive, so the folder must stay in place
  // until this call returns. Both callers delete it only afterwards.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close");
}

// The large release, made on first use.
const fs::path& bigArchive() {
  // The initializer of a static local runs once, so later calls just return the path. The fixed
  // seed gives the same file contents on each run.
  static const fs::path out = [] {
    std::mt19937_64 rng(7);

    // The large release: a main addon with options and data modules, each with libraries.
    const fs::path big = g_root / "big";
    const char* addons[] = {"BigPack", "BigPack_Options", "BigPack_Data", "BigPack_Sounds"};
    for (const char* a : addons) {
      const fs::path d = big / a;
      put(d / (std::string(a) + ".toc"), "## Interface: 110005\n## Title: " + std::string(a) + "\n## Version: 1.0\n");
      put(d / (std::string(a) + "_Vanilla.toc"), "## Interface: 11507\n## Title: " + std::string(a) + "\n");
    }
    for (int i = 0; i < 2000; ++i) {
      // The modulo 3 leaves out BigPack_Sounds, which gets its files in the last loop. For
      // example, i = 41 goes to BigPack_Data/Modules1.
      const fs::path d = big / addons[i % 3] / ("Modules" + std::to_string(i % 40));
      put(d / ("File" + std::to_string(i) + ".lua"), code(rng, 20000 + rng() % 80000));
    }
    for (int i = 0; i < 700; ++i) {
      put(big / addons[i % 3] / "Media" / ("Tex" + std::to_string(i) + ".tga"), texture(rng, 100000 + rng() % 200000));
    }
    for (int i = 0; i < 300; ++i) {
      put(big / "BigPack_Sounds" / "Sounds" / ("Sound" + std::to_string(i) + ".ogg"),
          noise(rng, 200000 + rng() % 400000));
    }
    const fs::path zip = g_root / "big.zip";
    zipFolder(big, zip);
    fs::remove_all(big);
    return zip;
  }();
  return out;
}

// An archive of 10,000 entries, made on first use.
const fs::path& manyArchive() {
  static const fs::path out = [] {
    // 10,000 entries: a compilation of 40 addons with embedded libraries.
    const fs::path many = g_root / "many";
    int files = 0;
    // A full addon adds 3 + 6 + 4 + 230 = 243 files, so 40 of them give 9,720. The next adds its
    // 13 fixed files and 167 modules to stop at 9,900. Folders are entries too: 6 for each of the
    // 41 addons, or 246, for 10,146 in total.
    for (int a = 0; files < 9900; ++a) {
      const std::string name = "Addon" + std::to_string(a);
      const fs::path d = many / name;
      put(d / (name + ".toc"), "## Interface: 110005\n## Title: " + name + "\n## Version: 1.0\n");
      put(d / (name + "_Mainline.toc"), "## Interface: 110005\n");
      put(d / (name + "_Vanilla.toc"), "## Interface: 11507\n");
      files += 3;
      for (const char* lib : {"LibStub", "CallbackHandler-1.0", "AceAddon-3.0"}) {
        put(d / "Libs" / lib / (std::string(lib) + ".toc"), "## Interface: 110005\n");
        put(d / "Libs" / lib / (std::string(lib) + ".lua"), "local x = 1\n");
        files += 2;
      }
      for (const char* loc : {"enUS", "deDE", "ruRU", "frFR"})
        put(d / "Locales" / (std::string(loc) + ".lua"), "L = {}\n");
      files += 4;
      for (int f = 0; f < 230 && files < 9900; ++f, ++files)
        put(d / ("Module" + std::to_string(f) + ".lua"), "local y\n");
    }
    const fs::path zip = g_root / "many.zip";
    zipFolder(many, zip);
    fs::remove_all(many);
    return zip;
  }();
  return out;
}

// The counter is never reset, so a name is not reused even after the folders are cleared. The
// "out" prefix is what clearOutputs looks for.
fs::path freshFolder() {
  static int n = 0;
  fs::path p = g_root / ("out" + std::to_string(n++));
  fs::create_directories(p);
  return p;
}

// Deletes by prefix so that the generated archives beside the outputs survive. Anything else
// placed in g_root must not start with "out" if it has to last.
void clearOutputs() {
  for (const auto& e : fs::directory_iterator(g_root)) {
    if (e.path().filename().string().starts_with("out")) fs::remove_all(e.path());
  }
  ::sync();
}

// Runs after the timing loop and reopens the archive, so gathering these figures costs no measured
// time. Sizes are in decimal megabytes.
void counters(benchmark::State& state) {
  auto r = archive::Reader::Open(bigArchive());
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(bigArchive())) / 1e6;
  state.counters["entries"] = static_cast<double>(r->Count());
  auto roots = archive::Inspect(*r, Retail());
  state.counters["unpacked_MB"] = static_cast<double>(archive::Survey(*r, *roots).Size) / 1e6;
}

void BM_Extract(benchmark::State& state) {
  // Building the archive here keeps its one-time cost out of the first timed iteration.
  bigArchive();
  clearOutputs();
  for (auto _ : state) {
    fs::path out = freshFolder();
    // Opening and inspecting are timed along with the extraction, since unzip also has to open the
    // file and read its directory.
    auto r = archive::Reader::Open(bigArchive());
    auto roots = archive::Inspect(*r, Retail());
    if (!roots) state.SkipWithError(roots.error().text().c_str());
    if (auto err = archive::Extract(*r, *roots, out); err) state.SkipWithError(err.text().c_str());
    state.PauseTiming();
    clearOutputs();
    state.ResumeTiming();
  }
  counters(state);
}

void BM_Unzip(benchmark::State& state) {
  bigArchive();
  clearOutputs();
  for (auto _ : state) {
    fs::path out = freshFolder();
    // Named strings keep the buffers alive and writable for argv, which takes non-const pointers.
    std::string zip = bigArchive().string(), dir = out.string();
    char* argv[] = {const_cast<char*>("unzip"),
                    const_cast<char*>("-q"),
                    const_cast<char*>("-o"),
                    zip.data(),
                    const_cast<char*>("-d"),
                    dir.data(),
                    nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "unzip", nullptr, nullptr, argv, environ) != 0) state.SkipWithError("unzip not found");
    int status = 0;
    // Waiting inside the timed part makes the measurement cover the whole life of the child
    // process.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("unzip failed");
    state.PauseTiming();
    clearOutputs();
    state.ResumeTiming();
  }
  counters(state);
}

// The check stage of an installation: open, find the roots, look for release markers, count.
void BM_Inspect(benchmark::State& state) {
  manyArchive();
  std::size_t roots_found = 0;
  for (auto _ : state) {
    auto r = archive::Reader::Open(manyArchive());
    auto roots = archive::Inspect(*r, Retail());
    if (!roots) state.SkipWithError(roots.error().text().c_str());
    roots_found = roots->size();
    // Argument 0 times opening and inspecting alone; argument 1 adds the two further passes.
    // DoNotOptimize keeps the compiler from dropping their unused results.
    if (state.range(0)) {
      benchmark::DoNotOptimize(archive::Unpackaged(*r, *roots));
      benchmark::DoNotOptimize(archive::Survey(*r, *roots));
    }
  }
  auto r = archive::Reader::Open(manyArchive());
  state.counters["entries"] = static_cast<double>(r->Count());
  state.counters["roots"] = static_cast<double>(roots_found);
  state.SetLabel(state.range(0) ? "open+inspect+unpackaged+survey" : "open+inspect");
}

// Wall time is needed for a fair comparison, because the work of unzip happens in a child and does
// not show in this process's CPU time.
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Inspect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_root = quorvane::bench::MakeTempDir("quorvane-archive-bench");
  benchmark::Initialize(&argc, argv);
  quorvane::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double extract_ms = reporter.Ms("BM_Extract"), unzip_ms = reporter.Ms("BM_Unzip");
  // Prints the ratio only when both times are positive, which also rules out a division by zero.
  if (extract_ms > 0 && unzip_ms > 0) {
    std::printf("extract / unzip time ratio: %.2f (%.0f ms vs %.0f ms; below 1 is faster than unzip)\n",
                extract_ms / unzip_ms, extract_ms, unzip_ms);
  }
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
