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
#include "wow/names.h"
#include "wow/scan.h"

namespace quorvane::manager {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMaxDownload = 1073741824;

}  // namespace

// force skips the packaging and compatibility checks, but an archive with no addon roots fails
// either way.
core::Result<std::vector<archive::Root>> Manager::inspectArchive(const archive::Reader& zip, bool force,
                                                                 const wow::Install& install) {
  auto roots = archive::Inspect(zip, install.Flavor);
  if (!roots) return roots.error();
  if (roots->empty()) return core::Error::Of(ErrNoAddons);
  if (!force) {
    if (std::string marker = archive::Unpackaged(zip, *roots); !marker.empty()) {
      return Unpackaged(UnpackagedError{marker});
    }
    // One compatible root is enough; the archive is refused only when none fits.
    bool any = std::any_of(roots->begin(), roots->end(), [](const archive::Root& r) { return r.Compatible; });
    if (!any) return Incompatible(IncompatibleError{install.Flavor.Name, *roots});
  }
  return roots;
}

// Unpacks into a work folder first and then hands the swap to transactions_.Apply, so a failed
// unpack leaves the installed addon folders as they were. Install calls it with opMu_ held.
// Without pkg the folders are placed but no package record is added.
core::Result<InstallResult> Manager::place(const core::Context& ctx, const archive::Reader& zip,
                                           const std::vector<archive::Root>& roots, const wow::Install& install,
                                           const std::string& site, const std::string& id, const std::string& label,
                                           std::optional<config::Package> pkg) {
  const fs::path addons = install.AddOnsDir;
  // Checked for every root before anything is written: one protected folder refuses the whole
  // archive.
  for (const auto& r : roots) {
    for (const auto& existing : onDisk(install.AddOnsDir, {r.Name})) {
      if (std::string reason = wow::ProtectedReason((addons / existing).string()); !reason.empty()) {
        return core::Error::New("папка " + existing + " — " + protectedText(reason) +
                                "; такие папки менеджер не трогает");
      }
    }
  }
  std::vector<std::string> names;
  std::set<std::string> root_keys;
  for (const auto& r : roots) {
    names.push_back(r.Name);
    root_keys.insert(wow::FolderKey(r.Name));
  }
  // Folders of the same package that the new release no longer has leave with the old ones.
  std::vector<std::string> leaving = names;
  if (!site.empty()) {
    // If the record lists Foo and Foo_Old and the release brings only Foo, Foo_Old is added to
    // leaving.
    for (const auto& p : Store->Install(install.AddOnsDir).Packages) {
      if (p.Source != site || p.ID != id) continue;
      for (const auto& f : p.Folders) {
        if (!root_keys.count(wow::FolderKey(f))) leaving.push_back(f);
      }
    }
  }
  // What is in the way, as it is named on disk: a release that writes "details" replaces
  // "Details", since the game takes them for one folder.
  std::vector<std::string> away;
  for (const auto& name : onDisk(install.AddOnsDir, leaving)) {
    const bool is_root = root_keys.count(wow::FolderKey(name)) > 0;
    // A protected folder that the release does not bring stays on disk, though a new package
    // record no longer lists it.
    if (!is_root && !wow::ProtectedReason((addons / name).string()).empty()) continue;
    away.push_back(name);
  }

  const WorkDirs dirs = workDirs(install);
  const fs::path work = fs::path(dirs.staging) / randomName();
  // Declared before the folder is made, so that it also covers a create or an unpack that fails
  // halfway.
  Cleanup remove_work = stagingCleanup(work, dirs.staging);
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return core::SysError("mkdir", work.string(), ec);

  step(ctx, "unpack", site);
  if (core::Error err = archive::Extract(zip, roots, work))
    return core::Error::Wrap("не удалось распаковать архив: ", err);
  fs::create_directories(addons, ec);
  if (ec) return core::SysError("mkdir", addons.string(), ec);

  step(ctx, "replace", site);
  InstallResult result;
  result.Name = firstNonEmpty({roots.front().Title, roots.front().Name});
  result.Version = roots.front().Version;
  result.Folders = names;
  // The package's data wins over what the archive says, and its folder list becomes the roots just
  // unpacked.
  if (pkg) {
    pkg->Folders = names;
    result.Name = pkg->Name;
    result.Version = pkg->Version;
  }
  Change change;
  change.install = install;
  change.away = std::move(away);
  change.work = work.string();
  change.in = names;
  change.label = safeLabel({label, roots.front().Name});
  change.awayFails = "не удалось заменить папку ";
  // Holds pkg and root_keys by reference, so it may run only while place is running. The new
  // package is appended last so that neither the erase nor dropFolders can touch it.
  change.record = [&](config::InstallState& s) {
    if (pkg) {
      std::erase_if(s.Packages, [&](const config::Package& p) { return p.Source == pkg->Source && p.ID == pkg->ID; });
    }
    dropFolders(s, root_keys);
    if (pkg) s.Packages.push_back(*pkg);
  };
  auto applied = transactions_.Apply(change);
  if (!applied) return applied.error();
  result.Backup = *applied;
  return result;
}

// Resolves the release, then downloads, checks and places it. The sites are asked for the release
// before opMu_ is taken, so a slow answer there does not hold up another operation; the lock is
// then kept from the download to the end.
core::Result<InstallResult> Manager::Install(const core::Context& ctx, const std::string& site, const std::string& id,
                                             bool force) {
  auto install = Current();
  if (!install) return install.error();
  if (const Sites::View view = sites_.view(); !view.usable(site)) {
    return core::Error::New("источник " + sites_.name(site) + " недоступен: " + view.why(site));
  }
  step(ctx, "find", site);
  auto project = releases_.project(ctx, site, id);
  if (!project) return project.error();
  source::LatestResult got = releases_.latest(ctx, site, *project, true, *install);
  if (got.err) return got.err;
  const source::Release& rel = got.release;
  if (rel.DownloadURL.empty()) return core::Error::Of(source::ErrNoDownload);

  // Tried first without blocking, so that the wait step is reported only when another operation
  // holds the mutex.
  std::unique_lock op(opMu_, std::try_to_lock);
  if (!op.owns_lock()) {
    step(ctx, "wait", site);
    op.lock();
  }
  const fs::path downloads = fs::path(Store->CacheDir) / "downloads";
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return core::SysError("mkdir", downloads.string(), ec);
  const fs::path file = downloads / (randomName() + ".zip");
  // Declared before zip, so the reader is destroyed first and the file is removed after it;
  // Windows can refuse to delete a file that is still open.
  Cleanup remove_file([&] {
    std::error_code e;
    fs::remove(file, e);
  });

  step(ctx, "download", site);
  auto downloaded = Client->Download(downloadSteps(ctx, site), rel.DownloadURL, rel.Header, file, kMaxDownload);
  if (!downloaded) {
    // The release is noted as waiting in releases_, which mayLeave asks, and the error keeps the
    // ErrNotApproved mark that Update tests for.
    if (downloaded.error().Is(source::ErrNotApproved)) {
      releases_.markWaiting(rel);
      return core::Error::Marked(releases_.waitingText(rel) + ", скачать его можно будет после проверки",
                                 source::ErrNotApproved, downloaded.error());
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
  // A version made of blanks counts as missing, and the first root's version is used.
  pkg.Version = !core::TrimSpace(rel.Version).empty() ? rel.Version : roots->front().Version;
  pkg.FileID = rel.FileID;
  pkg.InstalledAt = clock_.Now();
  std::string label = firstNonEmpty({rel.Name, roots->front().Name});
  // The record is stored under rel.ID, not the id passed in, so place must look for the older
  // record under that same id.
  return place(ctx, *zip, *roots, *install, site, rel.ID, label, pkg);
}

// A failed lookup answers false, so a site that cannot be reached does not let the addon move.
bool Manager::mayLeave(const core::Context& ctx, const std::string& site, const std::string& id,
                       const wow::Install& install) {
  source::LatestResult got = releases_.latest(ctx, site, id, false, install);
  return !got.err && (got.release.Raw || releases_.isWaiting(got.release));
}

// Works out the source, runs Install, and turns to another site only when the file is held back
// for moderation. It takes no lock itself; Install locks opMu_ for each attempt.
core::Result<InstallResult> Manager::Update(const core::Context& ctx, const std::string& key, const std::string& site,
                                            const std::string& id, bool force) {
  auto found = find(ctx, key);
  if (!found) return found.error();
  const group& g = found->addon();
  if (std::string reason = g.protectedReason(); !reason.empty()) {
    return core::Error::New(g.folders.front()->Name + " — " + protectedText(reason) +
                            "; такие папки менеджер не трогает");
  }
  std::string use_site = site, use_id = id;
  if (g.pkg) {
    // For a package from ("wago", "abc"), a request for ("wago", "ABC") is not another source,
    // while ("github", "x/y") is. A pair with an empty half never is.
    bool other = !site.empty() && !id.empty() &&
                 (site != g.pkg->Source || core::ToLowerASCII(id) != core::ToLowerASCII(g.pkg->ID));
    // mayLeave is asked only for a real change of source. A refused change falls back to the
    // recorded source without an error.
    if (!other || !mayLeave(ctx, g.pkg->Source, g.pkg->ID, found->install)) {
      use_site = g.pkg->Source;
      use_id = g.pkg->ID;
    }
  }
  if (use_site.empty() && use_id.empty()) return core::Error::New("у аддона не выбран источник");

  auto result = Install(ctx, use_site, use_id, force);
  if (result || !result.error().Is(source::ErrNotApproved)) return result;

  // The chosen site holds the new file back for moderation: another site may have it already.
  source::LatestResult waiting = releases_.latest(ctx, use_site, use_id, false, found->install);
  // Without a recorded version, the main folder's TOC gives the installed one.
  std::string installed = g.pkg && !g.pkg->Version.empty() ? g.pkg->Version : g.folders.front()->TOC.Version;
  if (waiting.release == source::Release{}) return result;
  auto alt = check_.elsewhere(g.cands, use_site, waiting.release, installed, check_.freshLook(ctx, found->install));
  // With no alternative the caller gets the first error, still marked as not approved.
  if (!alt) return result;
  auto other = Install(ctx, alt->first.Source, alt->first.ID, force);
  if (!other) return other.error();
  other->Note =
      releases_.waitingText(waiting.release) + ", поэтому эта версия взята с " + sites_.name(alt->first.Source);
  return other;
}

}  // namespace quorvane::manager
