// Helpers shared by the files of the CurseForge adapter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quorvane::source::cf {

// The address of a path below the API base.
std::string apiAddress(std::string_view path);
// A project id: a decimal integer, nothing else.
std::optional<std::int64_t> parseID(std::string_view text);
core::Error badID(const std::string& id);
// A refused key (401, 403) explained for the user; any other error unchanged. Search refuses new
// keys for a while after everything else takes them, so its refusal reads differently.
core::Error cfFail(const core::Error& err, bool from_search);
// An answer of the wrong shape, named like an answer that is no JSON at all.
core::Error notUnderstood(const core::Error& err);

}  // namespace quorvane::source::cf
