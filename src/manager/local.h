// Zip archives the user brings from this computer: copied into a private folder, described, scanned
// by the antivirus, and kept (staged) for an hour until the user installs or drops them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "avscan/avscan.h"
#include "core/context.h"
#include "core/error.h"
#include "core/time.h"

namespace quorvane::manager {

// One addon folder of a local archive, and what it would meet in the AddOns folder.
struct LocalAddon {
  archive::Root Root{};
  bool Exists = false;      // a folder of that name is in the AddOns folder
  std::string Installed{};  // that folder's .toc version; left out of JSON when empty
  std::string Protected{};  // that folder's protection reason; left out of JSON when empty
};
// The root's fields at the same level, then "exists", "installed"?, "protected"?.
void to_json(nlohmann::ordered_json& j, const LocalAddon& a);

// What the user sees before installing a local archive.
struct LocalCheck {
  std::string ID;    // staging id: the key for installing and discarding
  std::string File;  // the file's own name
  std::int64_t Size = 0;
  std::string SHA256;
  std::string Client;  // the current client flavor's display name
  std::vector<LocalAddon> Addons;
  bool Compatible = false;
  std::string Unpackaged;  // left out of JSON when empty
  archive::Contents Contents;
  avscan::Result Scan;
  std::string Blocked;  // why it must not be installed; left out of JSON when empty
};
void to_json(nlohmann::ordered_json& j, const LocalCheck& c);

// A stream of bytes: up to n into buf, 0 at its end.
using ByteStream = std::function<core::Result<std::size_t>(char* buf, std::size_t n)>;

// The antivirus scan of a file; the manager's is avscan::Scan unless a test gives another.
using ScanFn = std::function<avscan::Result(const core::Context&, const std::filesystem::path&)>;

// The largest archive taken from this computer (1 GiB).
inline constexpr std::uint64_t kMaxLocalArchive = 1073741824;
// How long a staged archive waits to be installed.
inline constexpr std::chrono::seconds kStagedFor{3600};

// The cleaned absolute path of an archive as the user gave it (quoted, or as a file address), or
// empty when it names no absolute path of a ".zip" file.
std::string LocalPath(std::string_view text);

struct SavedCopy {
  std::uint64_t size = 0;  // bytes copied
  std::string sha256;      // of what was copied, lower-case hex
};
// Copies the stream into a new file at target, hashing in the same pass, reading at most limit + 1
// bytes: "архив больше %d МБ" when there were more than limit. ctx stops it between reads.
core::Result<SavedCopy> saveCopy(const core::Context& ctx, const std::filesystem::path& target,
                                 const ByteStream& stream, std::uint64_t limit);

}  // namespace quorvane::manager
