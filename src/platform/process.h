// Starting other programs: always with an argument vector, never through a shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace quorvane::platform {

// Starts argv[0] (looked up in PATH) with the given arguments, in its own session and in the folder
// `dir` when one is given, and does not wait for it. Fails when the program cannot be started.
core::Error StartDetached(const std::vector<std::string>& argv, const std::filesystem::path& dir = {});

// Opens a web address or a folder with the desktop's default handler.
core::Error OpenWithDefault(const std::string& target);

}  // namespace quorvane::platform
