// Finding the game: its installation roots on this computer, and the clients inside a root.
// Everything here only reads the file system; what cannot be read is simply not found.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "wow/flavor.h"

namespace quorvane::wow {

// One installed client under a root.
struct Install {
  wow::Flavor Flavor{};
  std::string Client{};     // the client folder's name from the flavor table, such as "_classic_era_"
  std::string Root{};       // the root passed to Installs, unchanged
  std::string Dir{};        // the client folder
  std::string AddOnsDir{};  // Dir/Interface/AddOns (need not exist)
  std::string Version{};    // the game version from .build.info; empty when not listed
};
void to_json(nlohmann::ordered_json& j, const Install& i);

// The game root for any folder at or inside an installation (up to an addon folder), or empty.
std::string NormalizeRoot(std::string_view path);
// Distinct game roots: the given folders first, then the registry's install paths, then the usual
// folders of every drive (or of the home folder when there are no drives). Never walks a drive.
std::vector<std::string> FindRoots(const std::vector<std::string>& candidates = {});
// The installed clients under a root, in the order of the flavor table.
std::vector<Install> Installs(std::string_view root);

namespace detail {
// Some client folder of some flavor is a folder directly under path (links followed).
bool hasClientDir(const std::filesystem::path& path);
// The client folder holds the game's program (an entry named wow*.exe, wow*.app or world of warcraft*).
bool hasExecutable(const std::filesystem::path& dir);
// Product code -> game version from a .build.info file; empty when unreadable or malformed.
std::map<std::string, std::string> readBuildInfo(const std::filesystem::path& file);
std::map<std::string, std::string> parseBuildInfo(std::string_view text);
std::vector<std::filesystem::path> driveRoots();
std::vector<std::filesystem::path> registryPaths();
}  // namespace detail

}  // namespace quorvane::wow
