// Requests per second of the local server: GET /api/ping (guard, token, JSON answer) on 8
// keep-alive connections, measured by wrk. The reference, in the same run and with the same
// client and settings, is Python's http.server as it is usually run (HTTP/1.0: a connection per
// answer) serving a small file of the same answer. (Told to speak HTTP/1.1 it keeps connections,
// but writes each answer in two pieces and waits out the peer's delayed acknowledgement: some
// 40 ms an answer, a slower reference still.)
//
// Usage: bench_server [--seconds=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/program.h"

namespace {

using quorvane::testing::Program;

int g_seconds = 5;
double g_reference = 0;  // requests per second of the reference, measured first

std::string temp_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
  return ::mkdtemp(t.data());
}

struct Load {
  double per_second = 0;
  std::string error;
};

// wrk with 2 threads and 8 connections against url; its "Requests/sec" line.
Load wrk(const std::string& url, const std::string& header = "") {
  std::vector<std::string> args = {"-t2", "-c8", "-d" + std::to_string(g_seconds) + "s"};
  if (!header.empty()) args.insert(args.end(), {"-H", header});
  args.push_back(url);
  Program p("/usr/bin/wrk", args);
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(g_seconds + 60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string line = p.ReadLine(std::chrono::seconds(g_seconds + 30));
    if (line.empty() && !p.Running()) break;
    out += line + "\n";
  }
  p.Wait();
  Load l;
  std::smatch m;
  if (out.find("Non-2xx") != std::string::npos) l.error = "answers other than 200: " + out;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    l.per_second = std::stod(m[1]);
  } else {
    l.error = "no rate from wrk: " + out;
  }
  return l;
}

void BM_ReferencePythonHttpServer(benchmark::State& state) {
  std::string dir = temp_dir();
  std::ofstream(dir + "/ping") << "{\"ok\":true}\n";
  Program py("/usr/bin/python3", {"-u", "-m", "http.server", "-b", "127.0.0.1", "-d", dir, "0"});
  std::smatch m;
  std::string line = py.ReadLine();
  if (!std::regex_search(line, m, std::regex(R"(port ([0-9]+))"))) {
    state.SkipWithError(("python did not start: " + line).c_str());
    return;
  }
  std::string url = "http://127.0.0.1:" + m[1].str() + "/ping";
  for (auto _ : state) {
    Load l = wrk(url);
    if (!l.error.empty()) state.SkipWithError(l.error.c_str());
    g_reference = l.per_second;
    state.counters["req_per_s"] = l.per_second;
  }
  py.Signal(SIGINT);
  py.Wait();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReferencePythonHttpServer)->Unit(benchmark::kSecond)->Iterations(1);

void BM_PingKeepAlive8(benchmark::State& state) {
  std::string dir = temp_dir();
  Program p(quorvane::testing::ProgramPath(), {"--no-open", "--mcp-port", "0", "--data-dir", dir},
            {{"HOME", dir}, {"XDG_CONFIG_HOME", dir + "/config"}, {"XDG_CACHE_HOME", dir + "/cache"}});
  std::string base = p.ReadLine();
  httplib::Client c("127.0.0.1", std::stoi(base.substr(base.rfind(':') + 1)));
  auto page = c.Get("/");
  std::smatch m;
  if (!page || !std::regex_search(page->body, m, std::regex(R"re(content="([0-9a-f]{48})")re"))) {
    state.SkipWithError("no page from the program");
    return;
  }
  for (auto _ : state) {
    Load l = wrk(base + "api/ping", "X-Token: " + m[1].str());
    if (!l.error.empty()) state.SkipWithError(l.error.c_str());
    state.counters["req_per_s"] = l.per_second;
    if (g_reference > 0) state.counters["x_reference"] = l.per_second / g_reference;
  }
  p.Signal(SIGINT);
  p.Wait();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PingKeepAlive8)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) g_seconds = std::atoi(argv[i] + 10);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
