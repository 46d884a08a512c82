// The user's folders, the running program's path, and the few file-system questions whose answer
// depends on the system (letter case of names, what counts as a link).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quorvane::platform {

// The user's home folder; empty when it cannot be determined.
std::filesystem::path HomeDir();
// The per-user configuration folder (kept across machines where the system roams profiles).
core::Result<std::filesystem::path> ConfigHome();
// The per-user cache folder; empty when it cannot be determined.
std::filesystem::path CacheHome();
// The per-user data folder; empty when it cannot be determined.
std::filesystem::path DataHome();
// The user's temporary folder.
std::filesystem::path TempDir();
// The path of the running program as the system reports it.
core::Result<std::filesystem::path> ExecutablePath();

// Lexical cleaning: duplicate separators, "." and ".." elements resolved, no trailing separator
// (except for the root itself); an empty path becomes ".".
std::string CleanPath(std::string_view path);

// The entry `name` directly inside `dir`, found without regard to letter case where the system's
// file names are case-sensitive: the exact name when it exists, else the first entry (in byte order)
// whose name matches ignoring case, else `dir / name` unchanged.
std::filesystem::path ChildFold(const std::filesystem::path& dir, std::string_view name);
// The same choice among names already listed: `name` itself when present, else the first name
// (in byte order) that matches it ignoring case, else empty.
std::string PickFold(const std::vector<std::string>& names, std::string_view name);

// What an entry is, seen without following it.
enum class EntryKind {
  Missing,    // cannot be read
  Plain,      // a file or an ordinary folder
  Link,       // a symbolic link (or a junction where the system has them)
  MountPoint  // a folder that is the root of a mount, bind mounts included
};
EntryKind EntryKindOf(const std::filesystem::path& path);

}  // namespace quorvane::platform
