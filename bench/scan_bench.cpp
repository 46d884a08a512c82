// Scanning a large AddOns folder: 500 addon folders shaped like real ones (several flavored .toc
// files, embedded libraries with .toc files of their own, locale and code files, a few git working
// copies and linked development copies). Reports the time of one scan and what it read per folder.
// Also the search for game roots in a home folder with ~/.wine and 40 Steam/Proton prefixes, each
// with a registry file of typical size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "core/files.h"
#include "support/fake_game.h"
#include "temp_dir.h"
#include "wow/detect.h"
#include "wow/scan.h"

namespace {

namespace fs = std::filesystem;
using quorvane::testkit::TOCText;

fs::path g_root;
std::string g_addons;

void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string codeFile(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += "local x" + std::to_string(i) + " = select(2, ...)\n";
  return s;
}

void buildAddOns() {
  g_root = quorvane::bench::MakeTempDir("quorvane-scan-bench");
  quorvane::testkit::FakeGame game(g_root / "World of Warcraft");
  game.Client("_retail_");
  g_addons = game.AddOns("_retail_").string();
  const fs::path addons = g_addons;
  for (int i = 0; i < 500; ++i) {
    const std::string name = "Addon" + std::to_string(i) + (i % 7 == 0 ? "_Options" : "");
    const fs::path dir = addons / name;
    std::vector<std::string> extra = {"## Notes: |cff00ff00Does things|r for addon " + std::to_string(i),
                                      "## X-Curse-Project-ID: " + std::to_string(10000 + i),
                                      "## X-Wago-ID: w" + std::to_string(i),
                                      "## X-Website: https://github.com/someone/" + name + ".git",
                                      "## Dependencies: LibStub, CallbackHandler-1.0",
                                      "## OptionalDeps: Ace3, LibSharedMedia-3.0",
                                      "## IconTexture: Interface\\AddOns\\" + name + "\\icon"};
    // Most addons ship a file per flavor beside the plain one; some only the plain file.
    put(dir / (name + ".toc"), TOCText({.title = name, .interface = "110005, 110007", .extra = extra}));
    if (i % 3 != 0) {
      for (const char* suffix : {"Mainline", "Classic", "Vanilla", "Mists", "TBC"}) {
        put(dir / (name + "_" + suffix + ".toc"), TOCText({.title = name, .interface = "50500", .extra = extra}));
      }
    }
    for (const char* lib : {"LibStub", "CallbackHandler-1.0", "AceAddon-3.0", "AceDB-3.0", "LibSharedMedia-3.0"}) {
      put(dir / "Libs" / lib / (std::string(lib) + ".toc"), TOCText({.title = lib, .interface = "110005"}));
      put(dir / "Libs" / lib / (std::string(lib) + ".lua"), codeFile(40));
    }
    for (const char* loc : {"enUS", "deDE", "ruRU", "frFR"}) {
      put(dir / "Locales" / (std::string(loc) + ".lua"), codeFile(20));
    }
    for (int f = 0; f < 8; ++f) put(dir / ("Module" + std::to_string(f) + ".lua"), codeFile(100));
    put(dir / "embeds.xml", "<Ui><Script file=\"Libs\\LibStub\\LibStub.lua\"/></Ui>\n");
    put(dir / "icon.tga", std::string(4096, '\x7f'));
    if (i % 50 == 0) put(dir / ".git" / "HEAD", "ref: refs/heads/main\n");
  }
  // Development copies linked in from elsewhere.
  for (int i = 0; i < 5; ++i) {
    const std::string name = "Dev" + std::to_string(i);
    const fs::path src = g_root / "dev" / name;
    put(src / (name + ".toc"), TOCText({.title = name, .interface = "110005"}));
    fs::create_directory_symlink(src, addons / name);
  }
}

// A home folder with Wine prefixes; the game sits in ~/.wine under Program Files (x86).
void buildHome() {
  const fs::path home = g_root / "home";
  std::string filler;
  for (int k = 0; filler.size() < (1500u << 10); ++k) {
    const std::string n = std::to_string(100000 + k);
    filler += "[Software\\\\Classes\\\\CLSID\\\\{";
    filler += n;
    filler += "}] 1700000000\n#time=1da\n@=\"Component ";
    filler += n;
    filler += "\"\n\"ThreadingModel\"=\"Both\"\n\n";
  }
  quorvane::testkit::FakeWinePrefix wine(home / ".wine");
  wine.Registry({{"Software\\Wow6432Node\\Blizzard Entertainment\\World of Warcraft", "InstallPath",
                  "C:\\Program Files (x86)\\World of Warcraft\\"}});
  put(home / ".wine/system.reg", filler + *quorvane::core::ReadFile(home / ".wine/system.reg"));
  quorvane::testkit::FakeGame game(wine.DriveC() / "Program Files (x86)/World of Warcraft");
  game.BuildInfo({{"wow", "11.0.5.57689"}});
  game.Client("_retail_");
  for (int i = 0; i < 40; ++i) {
    const fs::path compat = home / ".local/share/Steam/steamapps/compatdata";
    quorvane::testkit::FakeWinePrefix pfx(compat / std::to_string(1000 + i) / "pfx");
    put(pfx.Path() / "system.reg", filler);
  }
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  unsetenv("WINEPREFIX");
}

void BM_FindRoots(benchmark::State& state) {
  std::size_t roots = 0;
  for (auto _ : state) {
    auto r = quorvane::wow::FindRoots();
    roots = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["roots"] = static_cast<double>(roots);
}
BENCHMARK(BM_FindRoots)->Unit(benchmark::kMillisecond);

void BM_Scan(benchmark::State& state) {
  const auto& flavor = quorvane::wow::Flavors()[static_cast<std::size_t>(state.range(0))];
  quorvane::wow::ScanStats stats;
  std::size_t folders = 0;
  for (auto _ : state) {
    stats = {};
    auto r = quorvane::wow::Scan(g_addons, flavor, &stats);
    if (!r) state.SkipWithError(r.error().text().c_str());
    folders = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(flavor.ID);
  state.counters["folders"] = static_cast<double>(folders);
  state.counters["toc_reads_per_folder"] = static_cast<double>(stats.reads) / static_cast<double>(stats.folders);
  state.counters["listings_per_folder"] = static_cast<double>(stats.listings - 1) / static_cast<double>(stats.folders);
}
// Retail reads a flavored file and the plain one; Classic Era too; WoW Forever only the plain one.
BENCHMARK(BM_Scan)->Arg(1)->Arg(3)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  buildAddOns();
  buildHome();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
