// Python 3 as a reference tool: runs it once per iteration with the given arguments (argv[0]
// first). BM_ReferencePythonStart times the interpreter's start alone, so ratios can leave it out.
#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quorvane::bench {

inline void RunPython(benchmark::State& state, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/bin/python3", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("python3 did not start");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("python3 failed");
  }
}

inline void BM_ReferencePythonStart(benchmark::State& state) { RunPython(state, {"python3", "-c", "pass"}); }

}  // namespace quorvane::bench
