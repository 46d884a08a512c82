// Start-up to the first answered ping: the program is started with --no-open, its printed
// address is read, the page is fetched for the token and /api/ping is answered.
// The reference is the same walk against a minimal HTTP server in Python (python3 -m http.server).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "support/program.h"
#include "temp_dir.h"

namespace {

using quorvane::testkit::Program;

std::string temp_dir() { return quorvane::bench::MakeTempDir("quorvane-bench").string(); }

void BM_StartToFirstPing(benchmark::State& state) {
  std::string dir = temp_dir();
  for (auto _ : state) {
    Program p(quorvane::testkit::ProgramPath(), {"--no-open", "--mcp-port", "0", "--data-dir", dir},
              {{"HOME", dir}, {"XDG_CONFIG_HOME", dir + "/config"}, {"XDG_CACHE_HOME", dir + "/cache"}});
    std::string line = p.ReadLine();
    int port = std::stoi(line.substr(line.rfind(':') + 1));
    httplib::Client c("127.0.0.1", port);
    auto page = c.Get("/");
    std::smatch m;
    std::regex re(R"re(content="([0-9a-f]{48})")re");
    std::regex_search(page->body, m, re);
    auto ping = c.Get("/api/ping", {{"X-Token", m[1].str()}});
    if (!ping || ping->status != 200) state.SkipWithError("no ping answer");
    state.PauseTiming();
    p.Signal(SIGINT);
    p.Wait();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StartToFirstPing)->Unit(benchmark::kMillisecond)->Iterations(30);

// Reference: a minimal Python HTTP server from start to its first answer.
void BM_ReferencePythonHttpServer(benchmark::State& state) {
  std::string dir = temp_dir();
  int port = 47000 + static_cast<int>(::getpid() % 1000);
  for (auto _ : state) {
    Program p("/usr/bin/python3",
              {"-m", "http.server", "--bind", "127.0.0.1", "--directory", dir, std::to_string(port)});
    httplib::Client c("127.0.0.1", port);
    bool answered = false;
    for (int i = 0; i < 2000 && !answered; ++i) {
      if (auto r = c.Get("/")) {
        answered = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (!answered) state.SkipWithError("reference server did not answer");
    state.PauseTiming();
    p.Signal(SIGINT);
    p.Wait();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReferencePythonHttpServer)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
