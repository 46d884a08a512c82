// Virus scanning of a small addon archive (60 files, about 300 KB) with each engine, beside the
// ClamAV command that does the bare scan in the same run: clamscan for the stand-alone engine and
// `clamdscan --fdpass` for the daemon (one started here on a socket of its own). The difference is
// what the program adds: the daemon's ping, reading its settings and measuring the archive.
//
// ClamAV gets a database of one signature made here, so clamscan's own start is small; with a full
// database clamscan spends most of its time loading signatures, which the daemon has done already.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "avscan/avscan.h"
#include "core/context.h"
#include "core/strings.h"
#include "platform/command.h"
#include "ratio_reporter.h"
#include "support/program.h"
#include "support/zip_builder.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace std::chrono_literals;

// Compares the program's scan call with the equivalent ClamAV command, once through a daemon and
// once stand-alone. setUp writes a tiny signature database, a daemon configuration and a sample
// archive under g_root, then fills the globals below and starts the daemon. The benchmarks only
// read those globals, so setUp must finish first. main keeps the daemon alive through the runs,
// prints the ratios, then stops it and deletes the folder.
fs::path g_root;
fs::path g_zip;
// Each setting names the command of just one engine, so a scan with it measures that engine.
avscan::detail::Engines g_daemon, g_alone;
std::vector<std::string> g_bare_clamd, g_bare_clamscan;

void put(const fs::path& p, const std::string& content, bool exec = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  if (exec) fs::permissions(p, fs::perms::owner_all);
}

// For preparation commands that have to succeed: a failure to run, a non-zero exit code or passing
// the 60-second limit throws.
std::string must(const std::vector<std::string>& argv) {
  auto r = platform::RunCommand(core::Context::Background(), argv, {.TimeLimit = 60s});
  if (!r.ok() || r->ExitCode != 0) throw std::runtime_error(argv[0] + " failed");
  return r->Output;
}

// Returns the running daemon, which the caller must hold for as long as scans need it. It throws
// if a ClamAV program is absent or the daemon never answers.
std::unique_ptr<testkit::Program> setUp() {
  std::string clamscan = platform::FindProgram("clamscan"), clamdscan = platform::FindProgram("clamdscan");
  std::string clamd = fs::exists("/usr/sbin/clamd") ? "/usr/sbin/clamd" : platform::FindProgram("clamd");
  if (clamscan.empty() || clamdscan.empty() || clamd.empty()) throw std::runtime_error("ClamAV is missing");

  put(g_root / "sample.txt", "QUORVANE-HARMLESS-BENCH-SAMPLE\n");
  std::string sig(core::TrimSpace(must({"sigtool", "--md5", (g_root / "sample.txt").string()})));
  // sigtool prints hash:size:name. Keeping the text up to the last colon and adding a new name
  // turns H:31:sample.txt into H:31:Quorvane.Bench.
  put(g_root / "db/bench.hdb", sig.substr(0, sig.rfind(':') + 1) + "Quorvane.Bench\n");
  // Foreground mode keeps clamd from detaching, so the process started below is the one that main
  // later signals and waits for.
  put(g_root / "clamd.conf", fmt::format("LocalSocket {0}/clamd.sock\nDatabaseDirectory {0}/db\nTemporaryDirectory "
                                         "{0}\nLogFile {0}/clamd.log\nForeground yes\n",
                                         g_root.string()));
  // The wrapper adds the small database to each call and passes the other arguments through
  // unchanged. The bare benchmark uses it too, so both sides pay for the same shell start.
  put(g_root / "bin/clamscan", "#!/bin/sh\nexec " + clamscan + " -d " + (g_root / "db").string() + " \"$@\"\n", true);

  std::mt19937_64 rng(3);
  std::vector<testkit::ZipEntry> entries{{.name = "Addon/Addon.toc", .data = "## Interface: 110200\n## Title: A\n"}};
  for (int i = 0; i < 59; ++i) {
    std::string code;
    // Lines are added until a file reaches 5,000 characters, so 59 files come to a little over
    // 295,000 bytes before zipping.
    while (code.size() < 5000)
      code += fmt::format("local v{} = CreateFrame(\"Frame\", nil, UIParent)\n", rng() % 100000);
    entries.push_back({.name = fmt::format("Addon/mod{:02}.lua", i), .data = code});
  }
  g_zip = g_root / "addon.zip";
  put(g_zip, testkit::BuildZip(entries));

  std::string conf = (g_root / "clamd.conf").string();
  g_daemon = {.clamdscan = clamdscan, .clamdConf = conf};
  g_alone = {.clamscan = (g_root / "bin/clamscan").string()};
  g_bare_clamd = {clamdscan, "--config-file=" + conf, "--fdpass", "--no-summary", g_zip.string()};
  g_bare_clamscan = {g_alone.clamscan, "--no-summary", g_zip.string()};

  auto daemon = std::make_unique<testkit::Program>(clamd, std::vector<std::string>{"--config-file=" + conf});
  // The daemon needs time to load its database and open its socket. Pings repeat with a 50 ms
  // pause until one succeeds; after 60 seconds a failed ping throws.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;;) {
    auto ping = platform::RunCommand(core::Context::Background(), {clamdscan, "--config-file=" + conf, "--ping", "1"});
    if (ping.ok() && ping->ExitCode == 0) break;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("clamd did not start");
    (void)core::Context::Background().SleepFor(50ms);
  }
  return daemon;
}

void scan(benchmark::State& state, const avscan::detail::Engines& engines) {
  for (auto _ : state) {
    auto r = avscan::detail::ScanWith(core::Context::Background(), g_zip, engines);
    // Any status but Clean marks the run as an error, so an engine that fails early is not
    // reported as a fast scan.
    if (r.Status != avscan::Status::Clean) state.SkipWithError(("not clean: " + r.Message).c_str());
  }
}

void bare(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    auto r = platform::RunCommand(core::Context::Background(), argv);
    // clamscan and clamdscan exit with 0 only when nothing was found and no error occurred, so a
    // detection counts as a failure here as well.
    if (!r.ok() || r->ExitCode != 0) state.SkipWithError("scan failed");
  }
}

void BM_ScanDaemon(benchmark::State& s) { scan(s, g_daemon); }
void BM_BareClamdscan(benchmark::State& s) { bare(s, g_bare_clamd); }
void BM_ScanClamscan(benchmark::State& s) { scan(s, g_alone); }
void BM_BareClamscan(benchmark::State& s) { bare(s, g_bare_clamscan); }

// Wall time is used because the scanning happens in other processes.
BENCHMARK(BM_ScanDaemon)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(BM_BareClamdscan)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(BM_ScanClamscan)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
BENCHMARK(BM_BareClamscan)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

void ratio(const bench::RatioReporter& r, const char* what, const std::string& ours, const std::string& bare) {
  const double a = r.Ms(ours), b = r.Ms(bare);
  // Prints nothing unless both times are positive, so the division below is defined.
  if (a <= 0 || b <= 0) return;
  std::printf("%s: scan / bare command time ratio %.2f (%.1f ms vs %.1f ms)\n", what, a / b, a, b);
}

}  // namespace

int main(int argc, char** argv) {
  g_root = quorvane::bench::MakeTempDir("quorvane-avscan-bench");
  {
    auto daemon = setUp();
    // This looks up clamscan on the PATH, not the wrapper in g_root.
    std::printf("%s", must({"clamscan", "--version"}).c_str());
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ratio(reporter, "daemon (clamdscan --fdpass)", "BM_ScanDaemon", "BM_BareClamdscan");
    ratio(reporter, "stand-alone (clamscan)", "BM_ScanClamscan", "BM_BareClamscan");
    // Waiting after the signal lets the daemon finish with its log and socket before the folder
    // that holds them is deleted.
    daemon->Signal(SIGTERM);
    (void)daemon->Wait();
  }
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
