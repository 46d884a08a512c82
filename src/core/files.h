// Reading and writing the files that matter.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quorvane::core {

// Writes data to path + ".tmp", flushes it and renames it over path (the folder flushed too). When any step fails the
// temporary file is removed and the old file at path is left as it was.
Error WriteFileAtomic(const std::filesystem::path& path, std::string_view data);
// Makes the entries of a folder (names made, renamed or removed in it) durable; best effort.
void SyncFolder(const std::filesystem::path& dir);
// The whole file, or an error naming it. `limit` bounds the size read (0: no bound).
Result<std::string> ReadFile(const std::filesystem::path& path, std::size_t limit = 0);

}  // namespace quorvane::core
