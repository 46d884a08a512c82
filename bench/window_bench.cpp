// The window: from the program's start to its window on the screen, and the memory of the program
// with its web view's processes while it sits idle, each beside a bare WebKitGTK window showing the
// same page (bench/webkit_reference.cpp). Runs on a virtual display (tests/support/desktop-session).
// QUORVANE_IDLE_SECONDS sets how long the idle run lasts (default 60).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "support/fake_desktop.h"
#include "support/program.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::testkit;
using namespace std::chrono_literals;

fs::path tempDir() { return quorvane::bench::MakeTempDir("quorvane-bench"); }

std::map<std::string, std::string> env(const fs::path& dir) {
  return {{"HOME", (dir / "home").string()},
          {"XDG_CONFIG_HOME", (dir / "home/.config").string()},
          {"XDG_CACHE_HOME", (dir / "home/.cache").string()}};
}

std::string reference() { return (fs::path(QUORVANE_BENCH_DIR) / "webkit_reference").string(); }

// The page of a server-only copy of the program, for the reference window.
struct Server {
  fs::path dir = tempDir();
  Program p{
      ProgramPath(), {"--no-open", "--port", "0", "--mcp-port", "0", "--data-dir", (dir / "data").string()}, env(dir)};
  std::string url = p.ReadLine();
  ~Server() {
    p.Signal(SIGTERM);
    p.Wait();
    fs::remove_all(dir);
  }
};

bool waitShown(pid_t pid) {
  auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    auto w = XWindow::Find("Quorvane", pid);
    if (w && w->Viewable()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Memory of a process and its descendants: proportional (shared pages split among their users)
// or private (pages only they use: what grows when they leak).
double memoryMB(pid_t root, std::string_view kind) {
  double kb = 0;
  std::vector<pid_t> todo{root};
  std::set<pid_t> seen;
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    if (!seen.insert(pid).second) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
      const bool counted = kind == "Pss" ? line.rfind("Pss:", 0) == 0 : line.rfind("Private_", 0) == 0;
      if (counted) kb += std::stod(line.substr(line.find(':') + 1));
    }
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream kids(t.path() / "children");
      pid_t k = 0;
      while (kids >> k) todo.push_back(k);
    }
  }
  return kb / 1024;
}

// Each start is timed with its data as a user's second start finds it (settings, the web view's
// storage and cache): both windows are started once untimed first, each in a home of its own.
// Times starts of a window program until its window is shown, after one untimed start.
void timeStarts(benchmark::State& state, const fs::path& exe, const std::vector<std::string>& args,
                const fs::path& dir) {
  auto start_once = [&] {
    auto start = std::chrono::steady_clock::now();
    Program p(exe, args, env(dir));
    const bool shown = waitShown(p.Pid());
    const auto took = std::chrono::steady_clock::now() - start;
    p.Signal(SIGTERM);
    p.Wait();
    return shown ? std::optional(took) : std::nullopt;
  };
  (void)start_once();
  for (auto _ : state) {
    auto took = start_once();
    if (!took) state.SkipWithError("no window");
    state.SetIterationTime(std::chrono::duration<double>(took.value_or(std::chrono::seconds(0))).count());
  }
}

void BM_StartToShown_Program(benchmark::State& state) {
  fs::path dir = tempDir();
  timeStarts(state, ProgramPath(), {"--port", "0", "--mcp-port", "0", "--data-dir", (dir / "data").string()}, dir);
  fs::remove_all(dir);
}
BENCHMARK(BM_StartToShown_Program)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StartToShown_BareWebKit(benchmark::State& state) {
  Server server;
  fs::path dir = tempDir();
  timeStarts(state, reference(), {server.url}, dir);
  fs::remove_all(dir);
}
BENCHMARK(BM_StartToShown_BareWebKit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Both side by side on the same display for the same time; memory sampled every 10 s.
void BM_IdleMemory(benchmark::State& state) {
  const char* s = std::getenv("QUORVANE_IDLE_SECONDS");
  const int seconds = s ? std::atoi(s) : 60;
  for (auto _ : state) {
    Server server;
    fs::path dir = tempDir();
    Program program(ProgramPath(), {"--port", "0", "--mcp-port", "0", "--data-dir", (dir / "data").string()}, env(dir));
    Program bare(reference(), {server.url}, env(server.dir));
    if (!waitShown(program.Pid()) || !waitShown(bare.Pid())) state.SkipWithError("no window");
    std::this_thread::sleep_for(5s);  // past the opening animation and the first requests
    const double p0 = memoryMB(program.Pid(), "Private"), b0 = memoryMB(bare.Pid(), "Private");
    double p1 = p0, b1 = b0;
    for (int t = 10; t <= seconds; t += 10) {
      std::this_thread::sleep_for(10s);
      p1 = memoryMB(program.Pid(), "Private");
      b1 = memoryMB(bare.Pid(), "Private");
      std::printf("  %4d s: program %.1f MB, bare WebKit %.1f MB (private)\n", t, p1, b1);
    }
    state.counters["program_MB"] = memoryMB(program.Pid(), "Pss");
    state.counters["program_private_MB"] = p1;
    state.counters["program_growth_MB"] = p1 - p0;
    state.counters["bare_MB"] = memoryMB(bare.Pid(), "Pss");
    state.counters["bare_private_MB"] = b1;
    state.counters["bare_growth_MB"] = b1 - b0;
    state.counters["ratio"] = state.counters["program_MB"] / state.counters["bare_MB"];
    program.Signal(SIGTERM);
    program.Wait();
    bare.Signal(SIGTERM);
    bare.Wait();
    fs::remove_all(dir);
  }
}
BENCHMARK(BM_IdleMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
