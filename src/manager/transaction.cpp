/*
 * Changes the AddOns folder by renaming whole folders, in such a way that an interrupted change
 * can be completed or taken back. Apply writes a journal, moves old folders into a backup and new
 * ones into place, saves the installation record and only then deletes the journal. Recover reads
 * the journals left behind and uses the state of the disk to choose a direction. Apply and Close
 * share a counter of running changes under one mutex, so shutting down can wait for them. After a
 * successful change old backups are pruned.
 */
#include "manager/transaction.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/files.h"
#include "core/json.h"
#include "manager/ops.h"
#include "platform/clock.h"
#include "wow/names.h"

namespace quorvane::manager {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBackupsKept = 20;

// Looks at the link itself, so a link whose target is gone still occupies its name. A path that
// cannot be examined counts as absent.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

struct Move {
  std::string from, to;
};

// What a change will do, written before its first move.
struct Journal {
  // backup is empty when no folder leaves AddOns; the helpers below accept that and do nothing.
  std::string addons, backup, label;
  bool removal = false;
  std::vector<Move> moves;
  // Both full states are stored, because Recover may have to finish the change or take it back and
  // has no access to the function that made it.
  config::InstallState before, after;
};

core::Json journalJSON(const Journal& j) {
  core::Json out = core::Json::object();
  out["addons"] = j.addons;
  out["backup"] = j.backup;
  out["label"] = j.label;
  out["removal"] = j.removal;
  out["moves"] = core::Json::array();
  for (const auto& m : j.moves) out["moves"].push_back(core::Json::array({m.from, m.to}));
  out["before"] = j.before;
  out["after"] = j.after;
  return out;
}

core::Result<Journal> readJournal(const fs::path& file) {
  auto text = core::ReadFile(file);
  if (!text) return text.error();
  auto v = core::ParseJSON(*text);
  if (!v) return v.error();
  Journal j;
  j.addons = core::GetString(*v, "addons");
  j.backup = core::GetString(*v, "backup");
  j.label = core::GetString(*v, "label");
  j.removal = core::GetBool(*v, "removal");
  if (const auto* moves = core::Find(*v, "moves"); moves && moves->is_array()) {
    for (const auto& m : *moves) {
      // One bad entry rejects the whole journal: a list with a move missing would make undo skip a
      // folder, and the test of the last move could look at the wrong one.
      if (!m.is_array() || m.size() != 2 || !m[0].is_string() || !m[1].is_string()) {
        return core::Error::New("damaged journal");
      }
      j.moves.push_back({m[0].get<std::string>(), m[1].get<std::string>()});
    }
  }
  if (const auto* b = core::Find(*v, "before")) from_json(*b, j.before);
  if (const auto* a = core::Find(*v, "after")) from_json(*a, j.after);
  if (j.addons.empty()) return core::Error::New("damaged journal");
  return j;
}

// A move was made when its source is gone and its target is there. Alone this can mislead where a
// name of AddOns is both a source (the old folder leaving) and a target (the new one coming), but
// moves are made strictly in order: undone in reverse order, each later move is already back when
// an earlier one is looked at, and the last move alone tells whether all were made.
bool made(const Move& m) { return !exists_no_follow(m.from) && exists_no_follow(m.to); }

// Puts back the moves [0, count) in reverse order; the texts of those that could not be undone.
std::vector<std::string> undo(const std::vector<Move>& moves, std::size_t count, const MoveFn& move) {
  std::vector<std::string> failed;
  // Counts down without going below zero: for a count of 3 it visits 2, 1, 0, and for 0 it does
  // not start.
  for (std::size_t i = count; i-- > 0;) {
    // Moves that never happened are skipped, so the caller may pass the full list without knowing
    // how far the change got. Recover does just that.
    if (!made(moves[i])) continue;
    // A failed return does not stop the loop, so as many folders as possible go back.
    if (core::Error err = move(moves[i].to, moves[i].from)) {
      failed.push_back("не удалось вернуть папку " + fs::path(moves[i].from).filename().string() + ": " + err.text());
    }
  }
  return failed;
}

// The original error stays as the cause and the text gains each folder that could not be returned.
// The ErrNotPutBack mark lets a caller tell this from a failure that left the folders as they
// were.
core::Error withUndoFailures(core::Error err, const std::vector<std::string>& failed) {
  if (failed.empty()) return err;
  std::string text = err.text();
  for (const auto& f : failed) text += "; " + f;
  return core::Error::Marked(text, ErrNotPutBack, err);
}

void removeIfEmpty(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::remove(dir, ec);  // only an empty folder goes
}

// The records of the packages that owned any of the folders leaving into a backup.
std::string backupRecord(const config::InstallState& before, const std::vector<std::string>& away) {
  // Names are compared by FolderKey on both sides. A package is recorded whole as soon as one of
  // its folders leaves, even if its others stay.
  std::set<std::string> keys;
  for (const auto& name : away) keys.insert(wow::FolderKey(name));
  core::Json packages = core::Json::array();
  for (const auto& p : before.Packages) {
    if (std::any_of(p.Folders.begin(), p.Folders.end(),
                    [&](const std::string& f) { return keys.count(wow::FolderKey(f)); }))
      packages.push_back(p);
  }
  return core::DumpJSONFile(core::Json{{"packages", packages}});
}

void removeRecord(const std::string& backup) {
  if (backup.empty()) return;
  std::error_code ec;
  fs::remove(fs::path(backup) / kBackupRecord, ec);
}

}  // namespace

// Returns the first 19 characters when they have the shape backupName writes, whatever follows
// them. Only digits and separators are checked, not the ranges of month or hour. The fixed width
// and zero padding make the text sort by time.
std::optional<std::string> backupNameTime(const std::string& name) {
  if (name.size() < 19) return std::nullopt;
  static constexpr std::string_view shape = "dddd-dd-dd_dd-dd-dd";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = name[i];
    if (shape[i] == 'd' ? !(c >= '0' && c <= '9') : c != shape[i]) return std::nullopt;
  }
  return name.substr(0, 19);
}

// Both folders are placed beside AddOns, since a plain rename does not work across file systems.
// Links are resolved first so that this means beside the real folder; if that fails, the path is
// used as given.
WorkDirs workDirs(const wow::Install& install) {
  std::error_code ec;
  fs::path addons = fs::weakly_canonical(install.AddOnsDir, ec);
  if (ec || addons.empty()) addons = install.AddOnsDir;
  const fs::path parent = addons.parent_path();
  return {(parent / "Quorvane-Staging").string(), (parent / "Quorvane-Backup").string()};
}

core::Error renameFolder(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return core::Error::New(ec.message());
  return {};
}

// Returns the names as the disk spells them, which may differ from the names asked for while
// having the same FolderKey. Names that are not there are left out, and a folder that cannot be
// read gives an empty list. Sorting makes the result independent of directory order.
std::vector<std::string> onDisk(const std::string& dir, const std::vector<std::string>& names) {
  std::set<std::string> wanted;
  for (const auto& n : names) wanted.insert(wow::FolderKey(n));
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (wanted.count(wow::FolderKey(name))) out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

Transactions::Transactions(std::shared_ptr<config::Store> store, const core::Clock& clock, MoveFn move)
    : store_(std::move(store)), clock_(clock), move_(std::move(move)) {}

std::string Transactions::journalDir() const { return (fs::path(store_->Dir) / "journal").string(); }

std::string Transactions::backupName(const std::string& label, bool removed) const {
  const platform::LocalTime t = platform::ToLocal(clock_.Now());
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}_{}{}", t.year, t.month, t.day, t.hour, t.minute, t.second,
                     label, removed ? "_removed" : "");
}

// Returns the path of the backup, or an empty string when nothing was moved away. On an error the
// moves made so far have been taken back, unless the error carries ErrNotPutBack.
core::Result<std::string> Transactions::Apply(const Change& c) {
  {
    // The check and the count happen under one lock. Otherwise Close could see no running change
    // just before this one started.
    std::lock_guard lock(mu_);
    if (closed_) return core::Error::New("программа завершает работу: папка аддонов сейчас не меняется");
    ++running_;
  }
  // The destructor lowers the count on every way out, early errors included; a missed one would
  // make Close wait its full time and return false.
  struct Done {
    Transactions& t;
    ~Done() {
      std::lock_guard lock(t.mu_);
      --t.running_;
      t.idle_.notify_all();
    }
  } done{*this};

  const WorkDirs dirs = workDirs(c.install);
  const fs::path addons = c.install.AddOnsDir;
  Journal j;
  j.addons = c.install.AddOnsDir;
  j.label = c.label;
  j.removal = c.removal;
  j.before = store_->Install(c.install.AddOnsDir);
  j.after = j.before;
  // The record function runs twice: here on a copy, for the journal, and again in UpdateInstall on
  // the stored state. It must give the same outcome both times and have no other effects.
  c.record(j.after);
  if (!c.away.empty()) {
    // Two changes within one second would share a name: the second gets a number.
    const std::string base = backupName(c.label, c.removal);
    fs::path backup = fs::path(dirs.backup) / base;
    for (int n = 2; exists_no_follow(backup); ++n) backup = fs::path(dirs.backup) / fmt::format("{} ({})", base, n);
    j.backup = backup.string();
  }
  // Old folders leave before new ones arrive, because both may use the same name. For away A and
  // in A, B the moves are: AddOns/A to the backup, work/A to AddOns/A, work/B to AddOns/B. undo
  // and Recover rely on this order.
  for (const auto& name : c.away) j.moves.push_back({(addons / name).string(), (fs::path(j.backup) / name).string()});
  for (const auto& name : c.in) j.moves.push_back({(fs::path(c.work) / name).string(), (addons / name).string()});

  std::error_code ec;
  fs::create_directories(journalDir(), ec);
  if (ec) return core::SysError("mkdir", journalDir(), ec);
  // A random name keeps changes that run at the same time from overwriting each other's journal.
  const fs::path journal = fs::path(journalDir()) / (randomName() + ".json");
  // No folder has been touched yet, so a failure here can simply return.
  if (core::Error err = core::WriteFileAtomic(journal, core::DumpJSON(journalJSON(j)))) {
    return core::Error::Wrap("не удалось записать журнал изменений: ", err);
  }
  // moved is the number of moves that succeeded, which is also the index of the one that failed: a
  // failure at index 2 takes back 1 and then 0.
  auto fail = [&](core::Error err, std::size_t moved) -> core::Error {
    auto failed = undo(j.moves, moved, move_);
    // The record has to go before removeIfEmpty, or the backup folder would not be empty and would
    // stay. If some folders could not be returned, the backup still holds them and keeps its
    // record.
    if (failed.empty()) removeRecord(j.backup);
    removeIfEmpty(j.backup);
    // A journal whose moves could not all be undone stays for the next start to finish.
    if (failed.empty()) fs::remove(journal, ec);
    return withUndoFailures(std::move(err), failed);
  };

  if (!j.backup.empty()) {
    fs::create_directories(dirs.backup, ec);
    if (!ec) fs::create_directory(j.backup, ec);
    if (ec) return fail(core::SysError("mkdir", j.backup, ec), 0);
  }
  for (std::size_t i = 0; i < j.moves.size(); ++i) {
    if (core::Error err = move_(j.moves[i].from, j.moves[i].to)) {
      const std::string name = fs::path(j.moves[i].to).filename().string();
      // The first away.size() moves take old folders out and the rest bring new ones in, so the
      // index tells which message fits.
      core::Error why = i < c.away.size()
                            ? core::Error::Wrap(c.awayFails + name + " (возможно, файлы заняты игрой): ", err)
                            : core::Error::Wrap("не удалось установить папку " + name + ": ", err);
      return fail(why, i);
    }
  }
  // What the backup holds is told beside it; a backup without it still restores (from its .toc
  // files alone), so a failure here costs only the site link.
  if (!j.backup.empty()) {
    (void)core::WriteFileAtomic(fs::path(j.backup) / kBackupRecord, backupRecord(j.before, c.away));
  }
  // The record is part of the change: when it cannot be written, the folders go back.
  if (core::Error err = store_->UpdateInstall(c.install.AddOnsDir, c.record)) {
    return fail(core::Error::Wrap("не удалось сохранить список установленных аддонов: ", err), j.moves.size());
  }
  // Deleted only once the record is saved. If the program stops just before this, Recover finds
  // the last move made and stores the same state again, which changes nothing.
  fs::remove(journal, ec);
  std::vector<std::string> keep = c.keep;
  // The new backup is protected from the pruning that follows. The entry may be empty, and
  // pruneBackups skips it then.
  keep.push_back(j.backup);
  pruneBackups(dirs.backup, keep);
  return j.backup;
}

// Has to run before the first Apply: the journal of a change still in progress looks the same as
// one left by an interruption, and its moves would be undone. Returns one note for each journal it
// acted on.
std::vector<std::string> Transactions::Recover() {
  std::vector<std::string> notes;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(journalDir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    auto j = readJournal(file);
    if (!j) {
      fs::remove(file, ec);  // written atomically: a damaged one was never acted on
      continue;
    }
    // With three moves of which two were made, the last source is still in place, so the change is
    // taken back. A change without moves only concerns the record and is completed.
    const bool all_made = j->moves.empty() || made(j->moves.back());
    const std::string what = j->label.empty() ? "" : " «" + j->label + "»";
    std::vector<std::string> failed;
    core::Error record_err;
    if (all_made) {
      record_err = store_->UpdateInstall(j->addons, [&](config::InstallState& s) { s = j->after; });
      notes.push_back("Изменение аддона" + what +
                      " было прервано, когда папки уже были на месте; при запуске оно завершено");
    } else {
      failed = undo(j->moves, j->moves.size(), move_);
      if (failed.empty()) removeRecord(j->backup);
      removeIfEmpty(j->backup);
      // The earlier record is restored even when some folders could not be returned. The journal
      // then stays, and the next start tries the remaining moves again.
      record_err = store_->UpdateInstall(j->addons, [&](config::InstallState& s) { s = j->before; });
      notes.push_back("Изменение аддона" + what + " было прервано; при запуске папки аддонов возвращены как были");
    }
    for (const auto& f : failed) notes.back() += "; " + f;
    if (record_err) notes.back() += "; " + record_err.text();
    if (failed.empty() && !record_err) fs::remove(file, ec);
  }
  return notes;
}

// Refuses new changes from here on, and nothing reopens it. The wait releases the mutex so that
// running changes can count themselves off. False means that time ran out while a change was still
// running.
bool Transactions::Close(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  closed_ = true;
  return idle_.wait_for(lock, wait, [&] { return running_ == 0; });
}

// Deletes the oldest backups beyond the limit but never those in keep, which are matched by folder
// name alone.
void pruneBackups(const std::string& backup_dir, const std::vector<std::string>& keep) {
  struct entry {
    std::string name;
    std::string when;  // sortable: a name's time, or the modification time written the same way
  };
  std::vector<entry> all;
  std::set<std::string> keep_names;
  for (const auto& k : keep) {
    if (!k.empty()) keep_names.insert(fs::path(k).filename().string());
  }
  std::error_code ec;
  for (fs::directory_iterator it(backup_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // Plain files and links in the backup folder are neither counted nor deleted.
    if (!it->is_directory(e2) || it->is_symlink(e2)) continue;
    std::string name = it->path().filename().string();
    if (keep_names.count(name)) continue;
    std::string when;
    if (auto t = backupNameTime(name)) {
      when = *t;
    } else {
      // A folder not named by backupName is dated by its last modification, so it can be sorted
      // among the others.
      auto mtime = fs::last_write_time(it->path(), e2);
      auto sys = std::chrono::file_clock::to_sys(mtime);
      const platform::LocalTime l = platform::ToLocal(std::chrono::time_point_cast<std::chrono::microseconds>(sys));
      when = fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", l.year, l.month, l.day, l.hour, l.minute, l.second);
    }
    all.push_back({std::move(name), std::move(when)});
  }
  // After a failed listing nothing is deleted, since an incomplete list could not tell which
  // backups are the oldest.
  if (ec) return;
  // The kept ones are there whatever happens: only the others are counted against the limit.
  std::size_t kept = 0;
  for (const auto& k : keep_names) {
    std::error_code e2;
    if (fs::is_directory(fs::path(backup_dir) / k, e2)) ++kept;
  }
  // With 3 protected backups there is room for 17 others; if 19 are found, the two oldest go. The
  // comparison keeps the unsigned subtraction from wrapping around when more than 20 are
  // protected.
  const std::size_t room = kBackupsKept > kept ? kBackupsKept - kept : 0;
  if (all.size() <= room) return;
  // Oldest first, with the name deciding between equal times so that the choice is the same on
  // every run.
  std::sort(all.begin(), all.end(),
            [](const entry& a, const entry& b) { return a.when != b.when ? a.when < b.when : a.name < b.name; });
  for (std::size_t i = 0; i + room < all.size(); ++i) fs::remove_all(fs::path(backup_dir) / all[i].name, ec);
}

}  // namespace quorvane::manager
