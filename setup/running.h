// Processes: copies of the program running from an install folder, waiting for a process to end,
// and running a helper program to its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace quorvane::setup {

// Processes of this user whose program lies inside `folder` (also when that file has since been
// replaced or deleted): the copy announced in the running-copy file, and every one found in the
// process list. The setup program itself is never among them.
std::vector<pid_t> RunningIn(const std::filesystem::path& folder);
// Asks each of them to end (SIGTERM), waits, and ends the ones still running after a grace time
// (SIGKILL), waiting up to 15 s in all. Failures are skipped.
void StopRunning(const std::filesystem::path& folder);
// Waits until the process has ended or the time is up; true when it has ended (or never existed).
bool WaitForExit(pid_t pid, std::chrono::milliseconds limit);

// Runs argv (looked up in PATH, never through a shell) to its end within `limit`, with standard
// input from /dev/null and `extra_env` ("NAME=value") added to the environment; its standard output
// is the result. Fails when it cannot be started, ends with another status than 0 (the output is
// then the error's payload), or runs out of time (it is then killed).
core::Result<std::string> RunCapture(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                     const std::vector<std::string>& extra_env = {});

// The program a process runs, from /proc (with the " (deleted)" mark of a replaced file removed);
// empty when it cannot be read.
std::string ProcessProgram(pid_t pid);

}  // namespace quorvane::setup
