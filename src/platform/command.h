// Running another program to its end and collecting what it prints: argument vectors only,
// never a shell, bounded by a time limit and by the caller's context.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace quorvane::platform {

struct CommandOptions {
  // Longest run; zero for none (the context still bounds it).
  std::chrono::steady_clock::duration TimeLimit{};
  // Output kept; what comes after is read and dropped, so the program never blocks on a full pipe.
  std::size_t MaxOutput = 1 << 20;
};

// Why a run ended before the program did.
enum class Stop { None, TimeLimit, Context };

struct CommandResult {
  int ExitCode = -1;     // the exit status; -1 when the program was ended by a signal
  std::string Output{};  // standard output and standard error together, in the order written
  bool OutputCut = false;
  Stop Stopped = Stop::None;  // set when the program (and everything it started) was killed
};

// Starts argv[0] (a path, or a name looked up in PATH) with standard input on /dev/null and
// waits for it. The program gets the default signal state, an empty signal mask and only
// descriptors 0-2, and runs in a process group of its own, which is killed as a whole when the
// time limit passes or the context ends. Fails only when the program cannot be started.
core::Result<CommandResult> RunCommand(const core::Context& ctx, const std::vector<std::string>& argv,
                                       const CommandOptions& opts = {});

// The absolute path of an executable regular file called `name` in a folder of PATH (relative
// and empty PATH entries are ignored), or empty when there is none.
std::string FindProgram(std::string_view name);

}  // namespace quorvane::platform
