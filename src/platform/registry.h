// The machine part of the system registry and the system's drives, as far as the game's discovery
// needs them. On Linux the game runs under Wine: every Wine prefix (WINEPREFIX, ~/.wine, Lutris,
// Steam/Proton and Bottles prefixes) carries its own registry in "system.reg" and its own drives
// as links in "dosdevices/".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

// One text value under HKEY_LOCAL_MACHINE. Key and value names compare without regard to case.
struct MachineValue {
  std::string key;   // such as "SOFTWARE\\Vendor\\Product"
  std::string name;  // the value's name
};

// The folder paths that the given values hold, as local folders. Each registry is read in turn
// (on Linux: each Wine prefix, in the order of WinePrefixes), and in it the values in the order
// given. A key that is missing, a value that is missing, not a text or empty, and a path that does
// not map to a local folder are skipped without a message.
std::vector<std::filesystem::path> MachinePathValues(const std::vector<MachineValue>& values);

// The roots of the drives C: to Z: that answer, in letter order (on Linux: per Wine prefix, each
// drive link resolved; a folder reached through several prefixes is listed once).
std::vector<std::filesystem::path> DriveRoots();

namespace detail {

// The Wine prefixes of this user, existing ones only, each once, in search order: $WINEPREFIX,
// ~/.wine, Lutris games (native and Flatpak configuration, then ~/Games/*), Steam/Proton
// compatibility data of every Steam library (native, Flatpak and Snap Steam), Bottles.
std::vector<std::filesystem::path> WinePrefixes();

// The texts of the wanted values in a Wine registry file ("system.reg"), one entry per wanted
// value, empty where the key or value is missing or the value is not a text. Never fails.
std::vector<std::string> ParseWineRegistry(std::string_view text, const std::vector<MachineValue>& wanted);

// A Windows path ("C:\\Games\\X", "\\\\?\\unix\\home\\x") as a local path inside the prefix:
// the drive through its dosdevices link, each further name matched without regard to case.
// Empty when the drive does not exist or the path has no drive.
std::filesystem::path MapWinePath(const std::filesystem::path& prefix, std::string_view windows_path);

}  // namespace detail

}  // namespace quorvane::platform
