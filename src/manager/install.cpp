// Installing and updating addons from the sites: download, check, unpack beside the AddOns
// folder, move the old folders into a dated backup and the new ones into place, roll back on
// any failure.
#include <filesystem>
#include <set>

#include "archive/archive.h"
#include "core/json.h"
#include "core/strings.h"
#include "manager/manager.h"
#include "manager/ops.h"
#include "manager/steps.h"
#include "manager/version.h"
#include "wow/scan.h"

namespace quorvane::manager {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMaxDownload = 1073741824;

// Removes a file or folder when the scope ends, whatever the outcome.
class Cleanup {
 public:
  explicit Cleanup(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~Cleanup() { fn_(); }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  std::function<void()> fn_;
};

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

core::Result<std::vector<archive::Root>> Manager::inspectArchive(const archive::Reader& zip, bool force,
                                                                 const wow::Install& install) {
  auto roots = archive::Inspect(zip, install.Flavor);
  if (!roots) return roots.error();
  if (roots->empty()) return core::Error::Of(ErrNoAddons);
  if (!force) {
    if (std::string marker = archive::Unpackaged(zip, *roots); !marker.empty()) {
      return Unpackaged(UnpackagedError{marker});
    }
    bool any = std::any_of(roots->begin(), roots->end(), [](const archive::Root& r) { return r.Compatible; });
    if (!any) return Incompatible(IncompatibleError{install.Flavor.Name, *roots});
  }
  return roots;
}

core::Result<InstallResult> Manager::place(const core::Context& ctx, const archive::Reader& zip,
                                           const std::vector<archive::Root>& roots, const wow::Install& install,
                                           const std::string& site, const std::string& id, const std::string& label,
                                           std::optional<config::Package> pkg) {
  const fs::path addons = install.AddOnsDir;
  for (const auto& r : roots) {
    if (std::string reason = wow::ProtectedReason((addons / r.Name).string()); !reason.empty()) {
      return core::Error::New("папка " + r.Name + " — " + protectedText(reason) + "; такие папки менеджер не трогает");
    }
  }
  std::set<std::string> root_names;
  std::vector<std::string> names;
  for (const auto& r : roots) {
    root_names.insert(core::ToLowerASCII(r.Name));
    names.push_back(r.Name);
  }
  // Folders of the same package that the new release no longer has leave with the old ones.
  std::vector<std::string> leftovers;
  if (!site.empty()) {
    for (const auto& p : Store->Install(install.AddOnsDir).Packages) {
      if (p.Source != site || p.ID != id) continue;
      for (const auto& f : p.Folders) {
        if (root_names.count(core::ToLowerASCII(f))) continue;
        if (!wow::ProtectedReason((addons / f).string()).empty()) continue;
        if (std::find(leftovers.begin(), leftovers.end(), f) == leftovers.end()) leftovers.push_back(f);
      }
    }
  }

  auto dirs = workDirs(install);
  const fs::path work = fs::path(dirs.staging) / randomName();
  std::error_code ec;
  Cleanup remove_work([&] {
    std::error_code e;
    fs::remove_all(work, e);
    fs::remove(dirs.staging, e);  // only when empty
  });
  fs::create_directories(work, ec);
  if (ec) return core::Error::New("mkdir " + work.string() + ": " + ec.message());

  step(ctx, "unpack", site);
  if (core::Error err = archive::Extract(zip, roots, work))
    return core::Error::Wrap("не удалось распаковать архив: ", err);
  fs::create_directories(addons, ec);
  if (ec) return core::Error::New("mkdir " + addons.string() + ": " + ec.message());

  step(ctx, "replace", site);
  const fs::path backup = fs::path(dirs.backup) / backupName(safeLabel({label, roots.front().Name}), false);
  bool backup_made = false;
  std::vector<std::string> moved_away, moved_in;
  auto rollback = [&] {
    std::error_code e;
    for (const auto& name : moved_in) fs::remove_all(addons / name, e);
    for (auto it = moved_away.rbegin(); it != moved_away.rend(); ++it) {
      (void)moveFolder((backup / *it).string(), (addons / *it).string());
    }
    if (backup_made) fs::remove(backup, e);  // only when empty
  };
  std::vector<std::string> to_backup = names;
  to_backup.insert(to_backup.end(), leftovers.begin(), leftovers.end());
  for (const auto& name : to_backup) {
    if (!exists_no_follow(addons / name)) continue;
    if (!backup_made) {
      fs::create_directories(backup, ec);
      if (ec) {
        rollback();
        return core::Error::New("mkdir " + backup.string() + ": " + ec.message());
      }
      backup_made = true;
    }
    if (core::Error err = moveFolder((addons / name).string(), (backup / name).string())) {
      rollback();
      return core::Error::Wrap("не удалось заменить папку " + name + " (возможно, файлы заняты игрой): ", err);
    }
    moved_away.push_back(name);
  }
  for (const auto& name : names) {
    if (core::Error err = moveFolder((work / name).string(), (addons / name).string())) {
      rollback();
      return core::Error::Wrap("не удалось установить папку " + name + ": ", err);
    }
    moved_in.push_back(name);
  }

  InstallResult result;
  result.Name = firstNonEmpty({roots.front().Title, roots.front().Name});
  result.Version = roots.front().Version;
  result.Folders = names;
  if (pkg) {
    pkg->Folders = names;
    result.Name = pkg->Name;
    result.Version = pkg->Version;
  }
  core::Error state_err = Store->UpdateInstall(install.AddOnsDir, [&](config::InstallState& s) {
    if (pkg) {
      std::erase_if(s.Packages, [&](const config::Package& p) { return p.Source == pkg->Source && p.ID == pkg->ID; });
    }
    dropFolders(s, root_names);
    if (pkg) s.Packages.push_back(*pkg);
  });
  if (!moved_away.empty()) result.Backup = backup.string();
  pruneBackups(dirs.backup);
  if (state_err) return state_err;  // the folders are in place all the same
  return result;
}

core::Result<InstallResult> Manager::Install(const core::Context& ctx, const std::string& site, const std::string& id,
                                             bool force) {
  auto install = Current();
  if (!install) return install.error();
  if (!isUsable(site)) return core::Error::New("источник " + sourceName(site) + " недоступен: " + whyUnusable(site));
  step(ctx, "find", site);
  std::string project = id;
  if (site == "curseforge" && id.starts_with("slug:")) {
    if (!resolveSlug) return core::Error::Of(source::ErrNotFound);
    auto r = resolveSlug(ctx, id.substr(5));
    if (!r) return r.error();
    project = *r;
  }
  source::LatestResult got = latest(ctx, site, project, true, *install);
  if (got.err) return got.err;
  const source::Release& rel = got.release;
  if (rel.DownloadURL.empty()) return core::Error::Of(source::ErrNoDownload);

  std::unique_lock op(opMu, std::try_to_lock);
  if (!op.owns_lock()) {
    step(ctx, "wait", site);
    op.lock();
  }
  const fs::path downloads = fs::path(Store->CacheDir) / "downloads";
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return core::Error::New("mkdir " + downloads.string() + ": " + ec.message());
  const fs::path file = downloads / (randomName() + ".zip");
  Cleanup remove_file([&] {
    std::error_code e;
    fs::remove(file, e);
  });

  step(ctx, "download", site);
  auto downloaded = Client->Download(downloadSteps(ctx, site), rel.DownloadURL, rel.Header, file, kMaxDownload);
  if (!downloaded) {
    if (downloaded.error().Is(source::ErrNotApproved)) {
      markWaiting(rel);
      return core::Error::Marked(waitingText(rel) + ", скачать его можно будет после проверки", source::ErrNotApproved,
                                 downloaded.error());
    }
    return core::Error::Wrap("не удалось скачать: ", downloaded.error());
  }
  if (!rel.MD5.empty() && core::ToLowerASCII(rel.MD5) != core::ToLowerASCII(downloaded->MD5)) {
    return core::Error::New("контрольная сумма архива не совпала, файл повреждён при загрузке");
  }

  step(ctx, "check", site);
  auto zip = archive::Reader::Open(file);
  if (!zip) return core::Error::Wrap("скачанный файл не является zip-архивом: ", zip.error());
  auto roots = inspectArchive(*zip, force, *install);
  if (!roots) return roots.error();

  config::Package pkg;
  pkg.Source = site;
  pkg.ID = rel.ID;
  pkg.Name = firstNonEmpty({rel.Name, roots->front().Title, roots->front().Name});
  pkg.URL = rel.URL;
  pkg.Version = !core::TrimSpace(rel.Version).empty() ? rel.Version : roots->front().Version;
  pkg.FileID = rel.FileID;
  pkg.InstalledAt = clock_.Now();
  std::string label = firstNonEmpty({rel.Name, roots->front().Name});
  return place(ctx, *zip, *roots, *install, site, rel.ID, label, pkg);
}

bool Manager::mayLeave(const core::Context& ctx, const std::string& site, const std::string& id,
                       const wow::Install& install) {
  source::LatestResult got = latest(ctx, site, id, false, install);
  return !got.err && (got.release.Raw || isWaiting(got.release));
}

core::Result<InstallResult> Manager::Update(const core::Context& ctx, const std::string& key, const std::string& site,
                                            const std::string& id, bool force) {
  auto found = find(ctx, key);
  if (!found) return found.error();
  const group& g = found->grouped.groups[found->index];
  if (std::string reason = g.protectedReason(); !reason.empty()) {
    return core::Error::New(g.folders.front()->Name + " — " + protectedText(reason) +
                            "; такие папки менеджер не трогает");
  }
  std::string use_site = site, use_id = id;
  if (g.pkg) {
    bool other = !site.empty() && !id.empty() &&
                 (site != g.pkg->Source || core::ToLowerASCII(id) != core::ToLowerASCII(g.pkg->ID));
    if (!other || !mayLeave(ctx, g.pkg->Source, g.pkg->ID, found->install)) {
      use_site = g.pkg->Source;
      use_id = g.pkg->ID;
    }
  }
  if (use_site.empty() && use_id.empty()) return core::Error::New("у аддона не выбран источник");

  auto result = Install(ctx, use_site, use_id, force);
  if (result || !result.error().Is(source::ErrNotApproved)) return result;

  // The chosen site holds the new file back for moderation: another site may have it already.
  source::LatestResult waiting = latest(ctx, use_site, use_id, false, found->install);
  std::string installed = g.pkg && !g.pkg->Version.empty() ? g.pkg->Version : g.folders.front()->TOC.Version;
  if (waiting.release == source::Release{}) return result;
  auto alt = elsewhere(g.cands, use_site, waiting.release, installed, freshLook(ctx, found->install));
  if (!alt) return result;
  auto other = Install(ctx, alt->first.Source, alt->first.ID, force);
  if (!other) return other.error();
  other->Note = waitingText(waiting.release) + ", поэтому эта версия взята с " + sourceName(alt->first.Source);
  return other;
}

}  // namespace quorvane::manager
