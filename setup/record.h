// The file that describes an install (quorvane-install.json beside the user's data folders): what
// the system's list of installed programs shows, where the install lives and how to remove it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"

namespace quorvane::setup {

struct InstallRecord {
  std::string DisplayName;           // "displayName": "Quorvane"
  std::string Publisher;             // "publisher"
  std::string URLInfoAbout;          // "urlInfoAbout": the program's web site
  std::string DisplayVersion;        // "displayVersion": the version text
  std::string InstallLocation;       // "installLocation": the install folder
  std::string DisplayIcon;           // "displayIcon": the icon file
  std::string InstallDate;           // "installDate": local date as YYYYMMDD
  std::string UninstallString;       // "uninstallString": the quoted uninstaller and " --uninstall"
  std::string QuietUninstallString;  // "quietUninstallString": the same with " --quiet"
  bool NoModify = true;              // "noModify"
  bool NoRepair = true;              // "noRepair"
  std::uint64_t EstimatedSize = 0;   // "estimatedSize": the program's size in KiB, rounded down
};

// The record of an install into `folder` of a program of `program_size` bytes, dated today.
InstallRecord NewRecord(const std::filesystem::path& folder, std::uint64_t program_size);
// A path in double quotes with the quote and backslash escaped, as the uninstall commands and the
// desktop's Exec lines write it.
std::string QuotePath(const std::string& path);

core::Error WriteRecord(const InstallRecord& rec);
// The record on disk; nothing when it is missing or unreadable.
std::optional<InstallRecord> ReadRecord();
// Deletes the record; a missing one is fine.
core::Error RemoveRecord();

}  // namespace quorvane::setup
