// How installed versions compare with the versions sites publish. Version texts are whatever
// authors write ("v1.2.3", "10.2.3-release", "r123"), so the rules are forgiving.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::manager {

// Trimmed, lower-cased, without a trailing ".zip" or a leading "v" before a digit.
std::string normVersion(std::string_view v);
// The version stands inside the text on its own (not as part of a longer number).
bool containsVersion(std::string_view text, std::string_view version);
// The numeric parts of a version, or nothing when any part is not a number.
std::optional<std::vector<std::int64_t>> numbers(std::string_view version);
// a is the same as or newer than b (false when either has no numbers).
bool newerOrSame(std::string_view a, std::string_view b);
// The installed version matches or passes the release (its version and file name).
bool upToDate(std::string_view installed, std::string_view release_version, std::string_view release_file_name);

}  // namespace quorvane::manager
