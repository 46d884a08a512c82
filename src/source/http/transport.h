// Internal helpers shared by the client's files.
#pragma once

#include <optional>
#include <string>

namespace quorvane::source {

// The absolute address a Location field points to, read against the address that answered.
std::optional<std::string> resolveLocation(const std::string& base, const std::string& location);

}  // namespace quorvane::source
