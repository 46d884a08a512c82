// Putting an earlier version back from a backup. The backup itself stays as it is: its folders are
// copied beside the AddOns folder first, and then one journaled change moves the addon's current
// folders into a new backup and the copies into place, exactly as an installation does. So the
// same backup can be put back again, and a failure anywhere leaves everything as it was.
#include <algorithm>
#include <filesystem>
#include <set>

#include "core/strings.h"
#include "manager/backups.h"
#include "manager/manager.h"
#include "manager/ops.h"
#include "manager/steps.h"
#include "wow/names.h"

namespace quorvane::manager {

namespace fs = std::filesystem;

namespace {

// Copies a folder with everything in it; links inside it are copied as links, never followed.
core::Error copyFolder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return core::Error::New(ec.message());
  return {};
}

std::set<std::string> keysOf(const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const auto& n : names) out.insert(wow::FolderKey(n));
  return out;
}

// Whether a backup holds folders of an addon: of its key, or of any folder it has now.
bool holds(const BackupInfo& b, const std::set<std::string>& addon_keys) {
  return std::any_of(b.Folders.begin(), b.Folders.end(),
                     [&](const std::string& f) { return addon_keys.count(wow::FolderKey(f)) > 0; });
}

// The folder keys of the addon `key`: the key itself, and the folders of the installed addon.
std::set<std::string> addonKeys(const std::string& key, const group* installed) {
  std::set<std::string> out{key};
  if (installed) {
    for (const auto& n : installed->names()) out.insert(wow::FolderKey(n));
  }
  return out;
}

const group* groupOf(const Grouping::Grouped& grouped, const std::string& key) {
  for (const group& g : grouped.groups) {
    if (g.key() == key) return &g;
  }
  return nullptr;
}

// The record a restored addon takes: its site link as it is now (or as the backup kept it, for a
// removed one), with the version of the backup. A file id is kept only from the backup's own
// record of that same project, so that the next check compares the right file.
std::optional<config::Package> restoredRecord(const group* installed, const BackupContents& b) {
  const std::string main = b.folders.empty() ? "" : wow::FolderKey(b.folders.front().Name);
  const config::Package* saved = nullptr;
  for (const auto& p : b.packages) {
    if (std::any_of(p.Folders.begin(), p.Folders.end(),
                    [&](const std::string& f) { return wow::FolderKey(f) == main; }))
      saved = &p;
  }
  std::optional<config::Package> pkg;
  if (installed && installed->pkg) {
    pkg = *installed->pkg;
    const bool same = saved && saved->Source == pkg->Source && saved->ID == pkg->ID;
    pkg->FileID = same ? saved->FileID : "";
    pkg->Version = same && !core::TrimSpace(saved->Version).empty() ? saved->Version : b.info.Version;
  } else if (saved) {
    pkg = *saved;
  }
  if (pkg) {
    pkg->Folders = b.info.Folders;
    if (core::TrimSpace(pkg->Version).empty()) pkg->Version = b.info.Version;
  }
  return pkg;
}

}  // namespace

core::Result<std::vector<BackupInfo>> Manager::Backups(const core::Context& ctx, const std::string& key) {
  auto install = Current();
  if (!install) return install.error();
  auto grouped = grouping_.groups(ctx, *install, sites_.view());
  if (!grouped) return grouped.error();
  const std::string wanted = wow::FolderKey(key);
  const std::set<std::string> addon_keys = addonKeys(wanted, groupOf(*grouped, wanted));
  std::set<std::string> installed;
  for (const group& g : grouped->groups) installed.insert(g.key());

  const std::string dir = workDirs(*install).backup;
  std::vector<BackupInfo> out;
  for (const auto& name : backupNames(dir)) {
    if (ctx.Done()) return ctx.Err();
    auto b = readBackup(dir, name, install->Flavor);
    if (!b || b->folders.empty()) continue;
    if (!wanted.empty() && !holds(b->info, addon_keys)) continue;
    for (const auto& f : b->info.Folders) b->info.Size += folderSize((fs::path(b->path) / f).string());
    b->info.Installed = installed.count(b->info.Key) > 0;
    out.push_back(std::move(b->info));
  }
  std::sort(out.begin(), out.end(), [](const BackupInfo& a, const BackupInfo& b) {
    return a.Date != b.Date ? a.Date > b.Date : a.Name > b.Name;
  });
  return out;
}

core::Result<InstallResult> Manager::Restore(const core::Context& ctx, const std::string& key,
                                             const std::string& backup) {
  auto install = Current();
  if (!install) return install.error();
  if (!plainName(backup)) return core::Error::New("резервная копия " + core::Quote(backup) + " не найдена");
  // Backups are pruned and AddOns changed only under the lock: what is read below stays true.
  std::unique_lock op(opMu_, std::try_to_lock);
  if (!op.owns_lock()) {
    step(ctx, "wait", "");
    op.lock();
  }
  const WorkDirs dirs = workDirs(*install);
  auto b = readBackup(dirs.backup, backup, install->Flavor);
  if (!b) return b.error();
  if (b->folders.empty()) return core::Error::New("в резервной копии " + backup + " нет папок аддонов");
  auto grouped = grouping_.groups(ctx, *install, sites_.view());
  if (!grouped) return grouped.error();
  const std::string wanted = key.empty() ? b->info.Key : wow::FolderKey(key);
  const group* installed = groupOf(*grouped, wanted);
  if (!holds(b->info, addonKeys(wanted, installed))) {
    return core::Error::New("в резервной копии " + backup + " нет папок этого аддона");
  }
  if (installed && !installed->protectedReason().empty()) {
    return core::Error::New(installed->folders.front()->Name + " — " + protectedText(installed->protectedReason()) +
                            "; такие папки менеджер не трогает");
  }
  const fs::path addons = install->AddOnsDir;
  const std::vector<std::string>& incoming = b->info.Folders;
  for (const auto& existing : onDisk(install->AddOnsDir, incoming)) {
    if (std::string reason = wow::ProtectedReason((addons / existing).string()); !reason.empty()) {
      return core::Error::New("папка " + existing + " — " + protectedText(reason) +
                              "; такие папки менеджер не трогает");
    }
  }
  std::vector<std::string> leaving = incoming;
  if (installed) {
    for (const auto& n : installed->names()) leaving.push_back(n);
  }

  const fs::path work = fs::path(dirs.staging) / randomName();
  Cleanup remove_work = stagingCleanup(work, dirs.staging);
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return core::SysError("mkdir", work.string(), ec);
  step(ctx, "copy", "");
  for (const auto& name : incoming) {
    if (ctx.Done()) return ctx.Err();
    if (core::Error err = copyFolder(fs::path(b->path) / name, work / name)) {
      return core::Error::Wrap("не удалось скопировать папку " + name + " из резервной копии: ", err);
    }
  }
  fs::create_directories(addons, ec);
  if (ec) return core::SysError("mkdir", addons.string(), ec);

  step(ctx, "replace", "");
  std::optional<config::Package> pkg = restoredRecord(installed, *b);
  if (pkg) pkg->InstalledAt = clock_.Now();
  const std::set<std::string> gone = keysOf(leaving);
  Change change;
  change.install = *install;
  change.away = onDisk(install->AddOnsDir, leaving);
  change.work = work.string();
  change.in = incoming;
  change.label = safeLabel({installed ? installed->folders.front()->Name : "", b->info.Folders.front()});
  change.awayFails = "не удалось заменить папку ";
  change.keep = {b->path};
  change.record = [&](config::InstallState& s) {
    if (pkg) {
      std::erase_if(s.Packages, [&](const config::Package& p) { return p.Source == pkg->Source && p.ID == pkg->ID; });
    }
    dropFolders(s, gone);
    if (pkg) s.Packages.push_back(*pkg);
  };
  auto applied = transactions_.Apply(change);
  if (!applied) return applied.error();

  InstallResult result;
  result.Name = firstNonEmpty({pkg ? pkg->Name : "", b->info.Title, b->info.Folders.front()});
  result.Version = pkg ? pkg->Version : b->info.Version;
  result.Folders = incoming;
  result.Backup = *applied;
  return result;
}

}  // namespace quorvane::manager
