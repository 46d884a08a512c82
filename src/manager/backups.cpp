/*
 * Lists the backup folders, checks a requested name against that list and reads one backup into
 * its folders, package records and summary. readBackup leads the way: it takes the sorted names
 * from backupNames, scans the chosen folder, puts the main addon folder first and derives title,
 * version and key from it. Missing dates or package records do not fail the read, while an unknown
 * name or a failed scan does. folderSize stands apart, because it walks the whole tree.
 */
#include "manager/backups.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "manager/grouping.h"
#include "manager/transaction.h"
#include "platform/clock.h"
#include "wow/names.h"

namespace quorvane::manager {

namespace fs = std::filesystem;

namespace {

// A backup's record is a few lines; anything larger is not ours.
constexpr std::size_t kMaxRecordBytes = 1 << 20;

// When a backup was made: the local time its name begins with, else the time its folder was
// last changed (a folder the player put there by hand).
core::Time backupDate(const fs::path& path) {
  const std::string name = path.filename().string();
  if (auto t = backupNameTime(name)) {
    platform::LocalTime l;
    // All six fields must be read; a partial match falls through to the folder's modification
    // time, and if that cannot be read either, the date is ZeroTime.
    if (std::sscanf(t->c_str(), "%4d-%2d-%2d_%2d-%2d-%2d", &l.year, &l.month, &l.day, &l.hour, &l.minute, &l.second) ==
        6) {
      return platform::FromLocal(l);
    }
  }
  std::error_code ec;
  auto mtime = fs::last_write_time(path, ec);
  if (ec) return core::ZeroTime();
  auto sys = std::chrono::file_clock::to_sys(mtime);
  return std::chrono::time_point_cast<std::chrono::microseconds>(sys);
}

// A record that is missing, too large, not valid JSON or without a "packages" array gives an empty
// list, not an error. Entries lacking a source or an ID are dropped singly and the rest kept.
std::vector<config::Package> readRecord(const fs::path& backup) {
  std::vector<config::Package> out;
  auto text = core::ReadFile(backup / kBackupRecord, kMaxRecordBytes);
  if (!text) return out;
  auto v = core::ParseJSON(*text);
  if (!v) return out;
  const core::Value* packages = core::Find(*v, "packages");
  if (!packages || !packages->is_array()) return out;
  for (const auto& p : *packages) {
    if (!p.is_object()) continue;
    config::Package pkg;
    from_json(p, pkg);
    if (!pkg.Source.empty() && !pkg.ID.empty()) out.push_back(std::move(pkg));
  }
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const BackupInfo& b) {
  j = nlohmann::ordered_json::object();
  j["name"] = b.Name;
  j["date"] = core::TimeJSON(b.Date);
  j["title"] = b.Title;
  j["version"] = b.Version;
  j["folders"] = b.Folders;
  j["size"] = b.Size;
  j["key"] = b.Key;
  j["installed"] = b.Installed;
}

bool plainName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  // The explicit length 3 makes the NUL character part of the searched set; without it the literal
  // would end after the backslash.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::vector<std::string> backupNames(const std::string& backup_dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(backup_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // The link test looks at the entry itself, whereas is_directory follows links, so a link to a
    // folder has to be ruled out separately.
    if (it->is_symlink(e2) || !it->is_directory(e2)) continue;
    out.push_back(it->path().filename().string());
  }
  // readBackup runs a binary search on this list and needs it sorted.
  std::sort(out.begin(), out.end());
  return out;
}

// An unreadable folder counts as 0, and a file whose size cannot be read adds nothing. An error
// while stepping ends the walk with the sum so far, so the result may be too low.
std::int64_t folderSize(const std::string& dir) {
  std::int64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code e2;
    if (it->is_symlink(e2)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(e2)) {
      auto size = it->file_size(e2);
      if (!e2) total += static_cast<std::int64_t>(size);
    }
  }
  return total;
}

core::Result<BackupContents> readBackup(const std::string& backup_dir, const std::string& name,
                                        const wow::Flavor& flavor) {
  // Only a name the listing itself gives: never a path, a link or a folder elsewhere.
  const auto names = backupNames(backup_dir);
  if (!plainName(name) || !std::binary_search(names.begin(), names.end(), name)) {
    return core::Error::New("резервная копия " + core::Quote(name) + " не найдена");
  }
  BackupContents b;
  b.path = (fs::path(backup_dir) / name).string();
  auto scanned = wow::Scan(b.path, flavor);
  if (!scanned) return scanned.error();
  std::vector<const wow::Folder*> order;
  for (const auto& f : *scanned) {
    if (f.Protected != "symlink") order.push_back(&f);
  }
  // Everything below that uses the first folder (title, version, key) depends on this order.
  sortMainFirst(order);
  for (const wow::Folder* f : order) b.folders.push_back(*f);
  b.packages = readRecord(b.path);
  b.info.Name = name;
  b.info.Date = backupDate(b.path);
  for (const auto& f : b.folders) b.info.Folders.push_back(f.Name);
  if (!b.folders.empty()) {
    const wow::Folder& main = b.folders.front();
    // A blank title falls back to the folder's name; otherwise the title is kept untrimmed.
    b.info.Title = core::TrimSpace(main.TOC.Title).empty() ? main.Name : main.TOC.Title;
    b.info.Version = main.TOC.Version;
    b.info.Key = wow::FolderKey(main.Name);
  }
  return b;
}

}  // namespace quorvane::manager
