// The program's version: the build setting QUORVANE_VERSION, compiled into one object of its own
// (version.cpp, generated), so a build can link another version into another program.
#pragma once

#include <string_view>

namespace quorvane::core {
std::string_view Version();
}
