// Requests per second of the local server: GET /api/ping (guard, token, JSON answer) on 8
// keep-alive connections, measured by wrk. The reference, in the same run and with the same
// client and settings, is Python's http.server as it is usually run (HTTP/1.0: a connection per
// answer) serving a small file of the same answer. (Told to speak HTTP/1.1 it keeps connections,
// but writes each answer in two pieces and waits out the peer's delayed acknowledgement: some
// 40 ms an answer, a slower reference still.)
//
// Also an archive sent from the page, beside copying and hashing the same file without the network.
//
// Usage: bench_server [--seconds=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/program.h"
#include "temp_dir.h"

namespace {

using quorvane::testkit::Program;

int g_seconds = 5;
double g_reference = 0;  // requests per second of the reference, measured first

std::string temp_dir() { return quorvane::bench::MakeTempDir("quorvane-bench").string(); }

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

// The program with its home in dir and the given data folder: its address ("http://.../") and the
// page's token, or nothing when it gave no page.
struct Started {
  std::unique_ptr<Program> program;
  std::string base;
  std::string token;
};
std::optional<Started> startProgram(const std::string& dir, const std::string& data) {
  Started s;
  s.program = std::make_unique<Program>(
      quorvane::testkit::ProgramPath(), std::vector<std::string>{"--no-open", "--mcp-port", "0", "--data-dir", data},
      std::map<std::string, std::string>{
          {"HOME", dir}, {"XDG_CONFIG_HOME", dir + "/config"}, {"XDG_CACHE_HOME", dir + "/cache"}});
  s.base = s.program->ReadLine();
  if (s.base.rfind(':') == std::string::npos) return std::nullopt;
  httplib::Client c("127.0.0.1", std::stoi(s.base.substr(s.base.rfind(':') + 1)));
  auto page = c.Get("/");
  std::smatch m;
  if (!page || !std::regex_search(page->body, m, std::regex(R"re(content="([0-9a-f]{48})")re"))) return std::nullopt;
  s.token = m[1].str();
  return s;
}

void BM_PingKeepAlive8(benchmark::State& state) {
  std::string dir = temp_dir();
  auto p = startProgram(dir, dir);
  if (!p) {
    state.SkipWithError("no page from the program");
    return;
  }
  for (auto _ : state) {
    Load l = wrk(p->base + "api/ping", "X-Token: " + p->token);
    if (!l.error.empty()) state.SkipWithError(l.error.c_str());
    state.counters["req_per_s"] = l.per_second;
    if (g_reference > 0) state.counters["x_reference"] = l.per_second / g_reference;
  }
  p->program->Signal(SIGINT);
  p->program->Wait();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PingKeepAlive8)->Unit(benchmark::kSecond)->Iterations(1);

// ---- an archive sent from the page ----
// POST /api/local/check with a 512 MB body, sent by curl: the program copies it privately and
// hashes it as it arrives. The reference is the same work without the network in one run: tee
// copying the file while sha256sum hashes it.
constexpr long long kUploadBytes = 512LL << 20;
double g_copy_reference = 0;  // seconds

std::string upload_file(const std::string& dir) {
  std::string f = dir + "/upload.zip";
  { std::ofstream create(f); }
  std::filesystem::resize_file(f, static_cast<std::uintmax_t>(kUploadBytes));  // sparse: no disk needed
  return f;
}

double run_seconds(const std::string& program, const std::vector<std::string>& args) {
  auto start = std::chrono::steady_clock::now();
  Program p(program, args);
  p.Wait(std::chrono::minutes(10));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReferenceTeeSha256(benchmark::State& state) {
  std::string dir = temp_dir();
  std::string f = upload_file(dir);
  for (auto _ : state) {
    double s = run_seconds("/bin/sh", {"-c", "tee " + dir + "/copy.zip < " + f + " | sha256sum"});
    g_copy_reference = s;
    state.counters["MB_per_s"] = kUploadBytes / 1048576.0 / s;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReferenceTeeSha256)->Unit(benchmark::kSecond)->Iterations(1);

void BM_LocalArchiveUpload(benchmark::State& state) {
  std::string dir = temp_dir();
  std::string f = upload_file(dir);
  // A game for the archive to be checked against.
  std::filesystem::create_directories(dir + "/game/_retail_/Interface/AddOns");
  std::ofstream(dir + "/game/_retail_/Wow.exe") << "MZ";
  std::ofstream(dir + "/game/.build.info")
      << "Branch!STRING:0|Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Install Key!HEX:16|IM Size!DEC:4|"
         "CDN Path!STRING:0|CDN Hosts!STRING:0|CDN Servers!STRING:0|Tags!STRING:0|Armadillo!STRING:0|"
         "Last Activated!STRING:0|Version!STRING:0|KeyRing!HEX:16|Product!STRING:0\n"
         "eu|1|0|0|0||tpr/wow||||||11.0.5.57689||wow\n";
  std::filesystem::create_directories(dir + "/data");
  std::ofstream(dir + "/data/settings.json") << "{\"wowRoot\": \"" << dir << "/game\"}";
  auto p = startProgram(dir, dir + "/data");
  if (!p) {
    state.SkipWithError("no page from the program");
    return;
  }
  for (auto _ : state) {
    double s = run_seconds("/usr/bin/curl", {"-s", "-o", "/dev/null", "-X", "POST", "-T", f, "-H",
                                             "X-Token: " + p->token, "-H", "Content-Type: application/zip", "-H",
                                             "Expect:", p->base + "api/local/check?name=upload.zip"});
    state.counters["MB_per_s"] = kUploadBytes / 1048576.0 / s;
    if (g_copy_reference > 0) state.counters["x_reference"] = g_copy_reference / s;
  }
  p->program->Signal(SIGINT);
  p->program->Wait();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LocalArchiveUpload)->Unit(benchmark::kSecond)->Iterations(1);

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
