// The shared libraries the carried program needs, checked before installing so that a machine
// without them gets one clear message naming the packages, instead of a program that cannot start.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quorvane::setup {

struct LibraryPackage {
  const char* soname;   // as the program names it, "libre2.so.9"
  const char* package;  // the package that carried it on the build machine; empty when unknown
};

// The carried program's libraries (generated at build time).
std::span<const LibraryPackage> PayloadLibraries();

// The libraries that the system's dynamic loader cannot find for the program (its interpreter
// included), in the loader's order. Nothing when the check itself cannot run.
std::vector<std::string> MissingLibraries(std::string_view program);
// The message naming the missing libraries and the packages to install.
std::string MissingLibrariesMessage(const std::vector<std::string>& missing, std::span<const LibraryPackage> table);
// Both together: an error with the message when something is missing.
core::Error CheckLibraries(std::string_view program);

}  // namespace quorvane::setup
