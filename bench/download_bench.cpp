// Download of a large archive from a loopback HTTPS server with progress and MD5, beside
// `curl -o /dev/null` (and `curl -o FILE`, the same work as ours) on the same address in the same
// run. Each download runs in a child process of its own, so its peak resident memory is its own:
// a streamed download stays at the size of the program, whatever the size of the file.
//
// Usage: bench_download [--size-mb=N] [Google Benchmark flags]
// The child mode (`bench_download fetch URL DEST MD5`) is how the benchmark starts our client.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/endpoints.h"
#include "source/http/http.h"
#include "source/http/progress.h"
#include "support/fakesites.h"
#include "temp_dir.h"

extern char** environ;

namespace {

using namespace quorvane;

const char* kHost = "cdn.wowinterface.com";
const char* kPath = "/downloads/bench.zip";

std::uint64_t g_size = 200ull * 1000 * 1000;
testkit::FakeSites* g_sites = nullptr;
std::filesystem::path g_dir;
std::string g_md5;                                        // of the served file, checked by the child
std::map<std::string, std::pair<double, double>> g_best;  // name -> (seconds, peak MB)

struct Run {
  double seconds = 0;
  double peak_mb = 0;
  int status = -1;
};

// Starts argv, waits for it, and measures its wall time and peak resident memory.
Run spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (const auto& e : extra_env) env_store.push_back(e);
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Run run;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

std::string url() { return std::string("https://") + kHost + kPath; }

void report(benchmark::State& state, const char* name, const Run& r) {
  state.SetIterationTime(r.seconds);
  state.counters["MB/s"] = static_cast<double>(g_size) / 1e6 / r.seconds;
  state.counters["peak_MB"] = r.peak_mb;
  auto& best = g_best[name];
  if (best.first == 0 || r.seconds < best.first) best.first = r.seconds;
  best.second = std::max(best.second, r.peak_mb);
}

void BM_Download(benchmark::State& state) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string dest = (g_dir / "ours.zip").string();
  for (auto _ : state) {
    Run r = spawn({self, "fetch", url(), dest, g_md5},
                  {"QUORVANE_CONNECT_TO=" + g_sites->ConnectTo(), "QUORVANE_CA_FILE=" + g_sites->CAFile()});
    if (r.status != 0) {
      state.SkipWithError("our download failed");
      break;
    }
    report(state, "ours", r);
  }
}

void curlRun(benchmark::State& state, const char* name, const std::string& out) {
  std::string rule = std::string(kHost) + ":443:127.0.0.1:" + std::to_string(g_sites->Port());
  for (auto _ : state) {
    Run r = spawn({"curl", "-s", "-f", "--connect-to", rule, "--cacert", g_sites->CAFile(), "-o", out, url()});
    if (r.status != 0) {
      state.SkipWithError("curl failed");
      break;
    }
    report(state, name, r);
  }
}

void BM_CurlToDevNull(benchmark::State& state) { curlRun(state, "curl_devnull", "/dev/null"); }
void BM_CurlToFile(benchmark::State& state) { curlRun(state, "curl_file", (g_dir / "curl.zip").string()); }

// The child: one download through the program's client, with progress and MD5.
int fetch(const std::string& address, const std::string& dest, const std::string& want_md5) {
  auto endpoints = core::Endpoints::FromEnvironment();
  if (!endpoints) return 2;
  core::SetEndpoints(*endpoints);
  auto client = source::NewClient(std::filesystem::path(dest).parent_path() / "cache");
  long reports = 0;
  auto ctx = source::WithProgress(core::Context::Background(), [&](std::int64_t, std::int64_t) { ++reports; });
  auto got = client->Download(ctx, address, {}, dest, std::int64_t{1} << 40);
  if (!got) {
    std::fprintf(stderr, "%s\n", got.error().text().c_str());
    return 1;
  }
  std::printf("%lld bytes, md5 %s, %ld progress reports\n", static_cast<long long>(got->Bytes), got->MD5.c_str(),
              reports);
  return got->MD5 == want_md5 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "fetch") == 0) return fetch(argv[2], argv[3], argv[4]);

  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--size-mb=", 10) == 0) {
      g_size = std::strtoull(argv[i] + 10, nullptr, 10) * 1000 * 1000;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());

  g_dir = quorvane::bench::MakeTempDir("quorvane-bench");
  testkit::FakeSites sites;
  sites.Route(kHost, kPath, testkit::Reply{.type = "application/zip", .size = g_size});
  g_sites = &sites;
  g_md5 = testkit::FakeSites::BlobMD5(g_size);

  for (auto* b : {benchmark::RegisterBenchmark("Download/ours_to_file", BM_Download),
                  benchmark::RegisterBenchmark("Download/curl_to_devnull", BM_CurlToDevNull),
                  benchmark::RegisterBenchmark("Download/curl_to_file", BM_CurlToFile)}) {
    b->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (g_best.count("ours") && g_best.count("curl_devnull") && g_best.count("curl_file")) {
    std::printf("\n%llu MB over loopback HTTPS, best of 3:\n", static_cast<unsigned long long>(g_size / 1000000));
    std::printf("  ours / curl -o /dev/null : %.2fx the time\n", g_best["ours"].first / g_best["curl_devnull"].first);
    std::printf("  ours / curl -o FILE      : %.2fx the time\n", g_best["ours"].first / g_best["curl_file"].first);
    std::printf("  peak resident memory     : ours %.1f MB, curl %.1f MB\n", g_best["ours"].second,
                g_best["curl_devnull"].second);
  }
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
