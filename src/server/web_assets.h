// The page's files, embedded into the program at build time.
#pragma once

#include <optional>
#include <string_view>

namespace quorvane::server {

// The file at a path relative to the web folder ("index.html", "icons/wowi.png"), if embedded.
std::optional<std::string_view> EmbeddedFile(std::string_view rel);

}  // namespace quorvane::server
