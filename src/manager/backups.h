// The dated backups beside a client's AddOns folder, read as the player chooses among them: which
// addon each one holds, in which version, and how much room it takes.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/store.h"
#include "core/error.h"
#include "core/time.h"
#include "wow/flavor.h"
#include "wow/scan.h"

namespace quorvane::manager {

// One backup folder.
struct BackupInfo {
  std::string Name;                    // the folder's name inside the backup folder
  core::Time Date = core::ZeroTime();  // when it was made
  std::string Title;                   // the addon's title and version, from its main folder's .toc
  std::string Version;
  std::vector<std::string> Folders;  // the addon folders it holds, main folder first
  std::int64_t Size = 0;             // bytes of all its files
  std::string Key;                   // the key of its main folder
  bool Installed = false;            // an addon of that key is installed now
};
// {"name", "date", "title", "version", "folders", "size", "key", "installed"}.
void to_json(nlohmann::ordered_json& j, const BackupInfo& b);

// Whether a text can name a backup: one plain name of a folder, never a path.
bool plainName(std::string_view name);

// What one backup holds, read from the disk.
struct BackupContents {
  std::string path;
  std::vector<wow::Folder> folders;       // its addon folders (links left out), main folder first
  std::vector<config::Package> packages;  // the records kept with it (none in older backups)
  BackupInfo info;                        // without Size and Installed
};

// Reads the backup of this name in a backup folder: a folder of its own there, never a link.
core::Result<BackupContents> readBackup(const std::string& backup_dir, const std::string& name,
                                        const wow::Flavor& flavor);
// The names of every backup in a backup folder.
std::vector<std::string> backupNames(const std::string& backup_dir);
// Bytes of the files under a folder; links are not followed.
std::int64_t folderSize(const std::string& dir);

}  // namespace quorvane::manager
