// Installing an addon from a zip archive on this computer. The file is never trusted: it is copied
// into a private folder first, and everything after (description, scan, installation) reads only
// that copy, which no other program of the user's may replace meanwhile.
#include <algorithm>
#include <filesystem>
#include <set>

#include "core/strings.h"
#include "manager/local.h"
#include "manager/manager.h"
#include "manager/steps.h"
#include "platform/file.h"
#include "platform/words.h"
#include "wow/scan.h"

namespace quorvane::manager {

namespace fs = std::filesystem;

namespace {

const char* kExpired = "проверенный архив уже установлен или устарел: выберите файл ещё раз";
const char* kVirusOnOpen = "антивирус не дал открыть архив: в нём найдена угроза";

void removeFile(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The file's own name, whichever separator the page's system uses.
std::string displayName(std::string name) {
  // C:\Temp\Addon.zip and /tmp/Addon.zip both give Addon.zip. Trailing slashes go first, otherwise
  // cutting at the last slash would leave nothing.
  std::replace(name.begin(), name.end(), '\\', '/');
  while (name.ends_with('/')) name.pop_back();
  if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  return name;
}

// Only the last extension counts: Addon.ZIP passes, Addon.zip.exe does not.
bool hasZipExtension(std::string_view name) {
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && core::EqualFoldASCII(name.substr(dot), ".zip");
}

}  // namespace

fs::path Manager::importDir() const { return fs::path(Store->CacheDir) / "imports"; }

core::Result<LocalCheck> Manager::CheckLocalPath(const core::Context& ctx, const std::string& text) {
  std::string path = LocalPath(text);
  if (path.empty()) {
    return core::Error::New("укажите полный путь к zip-архиву, например " +
                            std::string(platform::DesktopWords().ZipPathExample));
  }
  auto file = platform::InputFile::Open(path);
  if (!file) {
    const core::Error& e = file.error();
    if (e.Is(platform::ErrNoFile)) return core::Error::New("файл не найден: " + path);
    if (e.Is(platform::ErrIsFolder)) return core::Error::New("это папка, а не zip-архив: " + path);
    if (e.Is(platform::ErrNotRegular))
      return core::Error::New("это не zip-архив, а особый файл (канал или устройство): " + path);
    if (e.Is(platform::ErrVirusBlocked)) return core::Error::New(kVirusOnOpen);
    return e;
  }
  platform::InputFile& f = *file;
  // The stream borrows the open file by reference, which holds because CheckLocal finishes reading
  // it, or gives up, before returning.
  return CheckLocal(ctx, fs::path(path).filename().string(), [&f](char* buf, std::size_t n) { return f.Read(buf, n); });
}

// Copies, describes and scans in that order, the later steps reading the copy made by the first.
// Only an archive that passes is entered in local_ under check.ID, the key InstallLocal and
// DiscardLocal look up; each early return after the copy has begun removes the file.
core::Result<LocalCheck> Manager::CheckLocal(const core::Context& ctx, const std::string& name,
                                             const ByteStream& stream) {
  auto install = Current();
  if (!install) return install.error();
  const std::string file = displayName(name);
  if (!hasZipExtension(file)) return core::Error::New("нужен zip-архив с аддоном");

  if (core::Error err = platform::PrivateFolder(importDir())) return err;
  pruneLocal();

  LocalCheck check;
  check.ID = randomName();
  // The name on disk comes from the id, so the name the user gave never becomes part of a path
  // here.
  const fs::path copy = importDir() / (check.ID + ".zip");
  auto saved = saveCopy(ctx, copy, stream, kMaxLocalArchive);
  if (!saved) {
    // saveCopy leaves a partial file behind when it fails midway, for instance after limit + 1
    // bytes of an oversized archive.
    removeFile(copy);
    if (saved.error().Is(platform::ErrVirusBlocked)) {
      return core::Error::New("антивирус не дал сохранить архив: в нём найдена угроза");
    }
    return core::Error::Wrap("не удалось прочитать архив: ", saved.error());
  }
  check.File = file;
  check.Size = static_cast<std::int64_t>(saved->size);
  check.SHA256 = saved->sha256;
  check.Client = install->Flavor.Name;
  // An unreadable archive or one without an addon is an error, while a protected folder only sets
  // check.Blocked, so the page still gets the full description.
  if (core::Error err = describeLocal(copy, check, *install)) {
    removeFile(copy);
    return err;
  }

  check.Scan = scanFile_(ctx, copy);
  // A threat replaces a protected-folder reason set by describeLocal; other scan results are
  // passed on in check.Scan without blocking.
  if (check.Scan.Status == avscan::Status::Threat) check.Blocked = "антивирус нашёл в архиве угрозу";
  // What may not be installed is never kept: the page shows why and nothing waits for a click.
  if (!check.Blocked.empty()) {
    removeFile(copy);
    return check;
  }
  std::lock_guard lock(localMu_);
  local_[check.ID] = staged{copy.string(), file, clock_.Now()};
  return check;
}

core::Error Manager::describeLocal(const fs::path& copy, LocalCheck& check, const wow::Install& install) {
  auto zip = archive::Reader::Open(copy);
  if (!zip) {
    if (zip.error().Is(platform::ErrVirusBlocked)) return core::Error::New(kVirusOnOpen);
    return core::Error::New("файл не является zip-архивом или повреждён");
  }
  auto roots = archive::Inspect(*zip, install.Flavor);
  if (!roots) return roots.error();
  if (roots->empty()) return core::Error::New("в архиве нет аддона: не найдено ни одного файла .toc");
  check.Compatible = std::any_of(roots->begin(), roots->end(), [](const archive::Root& r) { return r.Compatible; });
  check.Unpackaged = archive::Unpackaged(*zip, *roots);
  check.Contents = archive::Survey(*zip, *roots);
  const fs::path addons = install.AddOnsDir;
  for (const auto& root : *roots) {
    LocalAddon a{.Root = root};
    // The folder the game would take for this one, letter case aside (the one placing replaces).
    auto existing = onDisk(install.AddOnsDir, {root.Name});
    std::error_code ec;
    if (!existing.empty() && fs::is_directory(addons / existing.front(), ec)) {
      const std::string path = (addons / existing.front()).string();
      a.Exists = true;
      if (auto toc = wow::ReadFolder(path, install.Flavor).toc) a.Installed = toc->Version;
      a.Protected = wow::ProtectedReason(path);
      // Blocked names the first protected folder met; later ones still carry their own reason in
      // a.Protected.
      if (!a.Protected.empty() && check.Blocked.empty()) {
        check.Blocked =
            "папка " + existing.front() + " — " + protectedText(a.Protected) + "; такие папки менеджер не трогает";
      }
    }
    check.Addons.push_back(std::move(a));
  }
  return {};
}

// Takes the entry out of local_, installs it into the client that is current now, and deletes the
// copy only on success. On failure put_back restores the entry so the user can try again, for
// example with force set.
core::Result<InstallResult> Manager::InstallLocal(const core::Context& ctx, const std::string& id, bool force) {
  pruneLocal();
  // Taken out while it is installed: a second request for the same id finds nothing.
  staged s;
  {
    std::lock_guard lock(localMu_);
    auto it = local_.find(id);
    if (it == local_.end()) return core::Error::New(kExpired);
    s = it->second;
    local_.erase(it);
  }
  auto put_back = [&] {
    // The entry keeps its first staging time, so a failed try does not extend the hour. A copy
    // that has vanished is not put back, since its id could no longer install anything.
    std::error_code ec;
    if (!fs::exists(s.path, ec)) return;
    std::lock_guard lock(localMu_);
    local_.emplace(id, s);
  };
  auto install = Current();
  if (!install) {
    put_back();
    return install.error();
  }
  // Trying the lock first lets the wait step be reported only when another operation really holds
  // it.
  std::unique_lock op(opMu_, std::try_to_lock);
  if (!op.owns_lock()) {
    step(ctx, "wait", "");
    op.lock();
  }
  auto result = installStaged(ctx, s, force, *install);
  if (!result) {
    put_back();
    return result.error();
  }
  removeFile(s.path);
  return result;
}

core::Result<InstallResult> Manager::installStaged(const core::Context& ctx, const staged& s, bool force,
                                                   const wow::Install& install) {
  step(ctx, "check", "");
  auto zip = archive::Reader::Open(s.path);
  if (!zip) {
    std::error_code ec;
    if (!fs::exists(s.path, ec) || zip.error().Is(platform::ErrVirusBlocked)) {
      return core::Error::New("архива больше нет: возможно, его убрал антивирус");
    }
    return core::Error::Wrap("не удалось открыть архив: ", zip.error());
  }
  auto roots = inspectArchive(*zip, force, install);
  if (!roots) return roots.error();
  const archive::Root& first = roots->front();
  // A local archive has no site or project, so place gets empty ids and no package record; the
  // label is the first root's title, or its name when the title is empty.
  return place(ctx, *zip, *roots, install, "", "", firstNonEmpty({first.Title, first.Name}), std::nullopt);
}

void Manager::DiscardLocal(const std::string& id) {
  std::string path;
  {
    // The entry goes under the lock and the file after its release, so disk work does not hold up
    // other requests. An archive being installed is not in local_, so discarding its id does
    // nothing.
    std::lock_guard lock(localMu_);
    auto it = local_.find(id);
    if (it == local_.end()) return;
    path = it->second.path;
    local_.erase(it);
  }
  removeFile(path);
}

// Works in two passes: entries of local_ by the time they were staged, then files in the folder by
// their modification time, skipping those still staged.
void Manager::pruneLocal() {
  const core::Time now = clock_.Now();
  std::vector<std::string> dropped;
  std::set<std::string> live;
  {
    std::lock_guard lock(localMu_);
    for (auto it = local_.begin(); it != local_.end();) {
      // An entry aged exactly 3600 seconds stays; one past that goes.
      if (now - it->second.at > kStagedFor) {
        dropped.push_back(it->second.path);
        it = local_.erase(it);
      } else {
        live.insert(fs::path(it->second.path).filename().string());
        ++it;
      }
    }
  }
  for (const auto& p : dropped) removeFile(p);
  // Leftovers of copies that never got staged (a check cut short), by their age.
  std::error_code ec;
  for (fs::directory_iterator it(importDir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (live.count(it->path().filename().string())) continue;
    std::error_code e2;
    auto mtime = fs::last_write_time(it->path(), e2);
    if (e2) continue;
    // File times use their own clock, so they are converted to system time before being compared
    // with now.
    auto when = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(mtime));
    if (now - when > kStagedFor) fs::remove_all(it->path(), e2);
  }
}

void Manager::clearLocal() {
  {
    std::lock_guard lock(localMu_);
    local_.clear();
  }
  std::error_code ec;
  for (fs::directory_iterator it(importDir(), ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code keeps one failed removal from ending the loop, whose condition tests
    // ec.
    std::error_code e2;
    fs::remove_all(it->path(), e2);
  }
}

}  // namespace quorvane::manager
