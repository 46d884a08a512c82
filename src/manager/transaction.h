// Every change of an AddOns folder goes through here: some folders leave into a dated backup,
// others come in from a staging folder, and the client's record follows, all or nothing. What
// will move where is written to a journal before the first move, so a change cut short by a
// crash or a kill is put back in order at the next start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/store.h"
#include "core/error.h"
#include "core/time.h"
#include "wow/detect.h"

namespace quorvane::manager {

// Part of a change's error when some folders could not be put back after a failure.
inline const core::Sentinel ErrNotPutBack{"не все папки удалось вернуть на место"};

// Where a client's changes are staged and its backups kept: beside the real AddOns folder (a link
// resolved), so that every move stays a rename on one file system.
struct WorkDirs {
  std::string staging, backup;
};
WorkDirs workDirs(const wow::Install& install);

// Renames a folder; every move of a change goes through one of these.
using MoveFn = std::function<core::Error(const std::string& from, const std::string& to)>;
core::Error renameFolder(const std::string& from, const std::string& to);

// The entries of `dir` that the game would take for any of `names` (letter case aside), as they
// are named on disk; links are not followed.
std::vector<std::string> onDisk(const std::string& dir, const std::vector<std::string>& names);

// One change of a client's AddOns folder.
struct Change {
  wow::Install install;
  std::vector<std::string> away;  // entries of AddOns (names as on disk) that leave into the backup
  std::string work;               // the folder holding the incoming folders
  std::vector<std::string> in;    // their names, the same in `work` and in AddOns
  std::string label;              // the backup's label (already made safe)
  bool removal = false;           // the backup's name ends in "_removed"
  std::string awayFails;  // "не удалось заменить папку " or "не удалось убрать папку "
  std::function<void(config::InstallState&)> record;  // how the client's record changes
  std::vector<std::string> keep;                      // backups (paths) that pruning after this change must leave
};

// Kept inside each backup: the records of the packages whose folders went into it, so that
// putting the backup back can give the addon its site link again, even after a removal.
inline constexpr const char* kBackupRecord = ".quorvane.json";

class Transactions {
 public:
  Transactions(std::shared_ptr<config::Store> store, const core::Clock& clock, MoveFn move = renameFolder);

  // Applies a change; on any failure everything is put back and the error says what failed (and
  // what could not be put back). The result is the backup folder, empty when nothing left.
  core::Result<std::string> Apply(const Change& c);

  // Finishes or undoes the changes a crash cut short, before anything else runs: a change whose
  // moves were all made is completed, any other is undone; the record is made to agree. The
  // texts say what was repaired, one per change.
  std::vector<std::string> Recover();

  // No change starts from now on; a change already moving folders is waited for (at most `wait`).
  // False when one was still running at the end.
  bool Close(std::chrono::milliseconds wait);

  // The name of a backup folder made now for this label (without the folder it goes into).
  std::string backupName(const std::string& label, bool removed) const;

 private:
  std::string journalDir() const;

  std::shared_ptr<config::Store> store_;
  const core::Clock& clock_;
  MoveFn move_;
  std::mutex mu_;
  std::condition_variable idle_;
  bool closed_ = false;
  int running_ = 0;
};

// Keeps the 20 newest backups: by the time their names begin with, or by their modification time
// where a name holds none. Those in `keep` (the backup just made, the one just put back) are
// never removed and count among the 20.
void pruneBackups(const std::string& backup_dir, const std::vector<std::string>& keep);

// The time a backup's name begins with ("2025-03-07_21-05-09"), or nothing.
std::optional<std::string> backupNameTime(const std::string& name);

}  // namespace quorvane::manager
