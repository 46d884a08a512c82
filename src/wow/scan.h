// Reading the addon folders of a client's AddOns folder.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "wow/flavor.h"
#include "wow/toc.h"

namespace quorvane::wow {

// One addon folder as a scan reports it.
struct Folder {
  std::string Name{};  // letter case as on disk
  std::string Path{};
  wow::TOC TOC{};           // the chosen .toc record (an empty one, titled with the name, if none suits)
  std::string Protected{};  // "symlink", "git" or empty
  bool Compatible = false;
};
void to_json(nlohmann::ordered_json& j, const Folder& f);

// What reading costs, for callers that measure it.
struct ScanStats {
  std::size_t listings = 0;  // folders listed
  std::size_t reads = 0;     // .toc files read
  std::size_t folders = 0;   // addon folders read
};

struct FolderTOC {
  std::optional<wow::TOC> toc;
  bool compatible = false;
  bool hasTOC = false;  // the folder holds some .toc file at all
};
// Reads the .toc file that a flavor uses in one folder: one listing, at most two files read.
FolderTOC ReadFolder(const std::string& path, const Flavor& f, ScanStats* stats = nullptr);

// The addon folders of an AddOns folder, sorted by lower-cased name. A missing AddOns folder gives
// an empty list; one that cannot be listed gives the system's error.
core::Result<std::vector<Folder>> Scan(const std::string& addons_dir, const Flavor& f, ScanStats* stats = nullptr);

// Why the program must leave a folder alone: "symlink" for a link (or a mount of another folder),
// "git" for a git working copy, empty when it may change it.
std::string ProtectedReason(const std::string& path);

}  // namespace quorvane::wow
