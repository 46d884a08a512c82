/*
 * Builds the paths the setup program works with and judges whether a chosen folder may be
 * installed into. The user's text goes through ExpandHome and TargetDir to become a concrete
 * folder, and CheckOwnable then accepts or refuses it by looking at the file system. Installed
 * ties the saved record to the program file on disk, and DefaultDir builds on it. Nothing here
 * creates or changes a file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "core/strings.h"
#include "platform/paths.h"
#include "platform/words.h"
#include "setup/folders.h"
#include "setup/record.h"

namespace quorvane::setup {

namespace {

// Folders of the system itself: nothing of one user belongs there, whoever may write to them.
constexpr std::array<std::string_view, 18> kSystemTrees = {
    "/usr", "/bin",  "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc",  "/boot",
    "/dev", "/proc", "/sys",  "/run", "/var",   "/opt",   "/srv",    "/snap", "/nix",
};

bool within(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  // The slash after the root keeps siblings apart: "/usr/lib" is within "/usr", while "/usrlocal"
  // is not.
  return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

bool emptyOrUnreadable(const fs::path& dir) {
  // A missing folder also sets ec, so it counts as empty here, which is what lets TargetDir use it
  // as it is.
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return ec || it == fs::directory_iterator();
}

}  // namespace

fs::path RecordPath() {
  fs::path data = platform::DataHome();
  return data.empty() ? fs::path() : data / "quorvane-install.json";
}

fs::path Installed() {
  auto rec = ReadRecord();
  if (!rec || rec->InstallLocation.empty()) return {};
  fs::path dir = rec->InstallLocation;
  std::error_code ec;
  // A record can outlive its program; with ec passed, a failed lookup reads as false instead of
  // throwing.
  if (!fs::is_regular_file(dir / kProgramFile, ec)) return {};
  return dir;
}

fs::path DefaultDir() {
  if (fs::path dir = Installed(); !dir.empty()) return dir;
  return platform::DataHome() / kFolderName;
}

std::string ExpandHome(std::string_view folder) {
  folder = core::TrimSpace(folder);
  if (folder == "~" || folder.starts_with("~/")) {
    fs::path home = platform::HomeDir();
    if (!home.empty()) return home.string() + std::string(folder.substr(1));
  }
  return std::string(folder);
}

fs::path TargetDir(std::string_view folder) {
  std::string text = ExpandHome(folder);
  if (text.empty()) return {};
  fs::path dir = platform::CleanPath(text);
  std::error_code ec;
  if (fs::is_regular_file(dir / kProgramFile, ec)) return dir;
  if (dir != "/" && emptyOrUnreadable(dir)) return dir;
  if (core::EqualFoldASCII(dir.filename().string(), kFolderName)) return dir;
  // A folder with other files, /home/u/Games, becomes /home/u/Games/Quorvane; /home/u/quorvane
  // stays, as the name test ignores ASCII case.
  return dir / kFolderName;
}

std::string NoWriteMessage(const fs::path& folder) {
  return "нет прав на запись в " + folder.string() + ". Выберите " +
         std::string(platform::DesktopWords().WritableFolder);
}

core::Error CheckOwnable(const fs::path& folder) {
  const std::string clean = platform::CleanPath(folder.string());
  // The nearest folder that exists decides: its real place (links followed) and its owner.
  fs::path existing = clean;
  struct stat st {};
  while (::stat(existing.c_str(), &st) != 0) {
    if (existing == existing.parent_path()) return core::Error::New(NoWriteMessage(folder));
    existing = existing.parent_path();
  }
  std::error_code ec;
  fs::path real = fs::canonical(existing, ec);
  if (ec) return core::Error::New(NoWriteMessage(folder));
  // Puts the not yet existing tail back onto the real place: for /home/u/link/new with link
  // pointing to /data, the result is /data/new, which the checks below then judge.
  fs::path rest = fs::path(clean).lexically_relative(existing);
  std::string target = platform::CleanPath((rest.empty() || rest == "." ? real : real / rest).string());

  std::string home = platform::CleanPath(platform::HomeDir().string());
  fs::path real_home = fs::canonical(home, ec);
  if (!ec) home = real_home.string();
  // A home of "/" would contain every path and so switch off the system folder checks.
  const bool in_home = home != "/" && within(target, home);
  if (!in_home) {
    if (target == "/" || target == "/home") return core::Error::New(NoWriteMessage(folder));
    for (std::string_view root : kSystemTrees) {
      if (within(target, root)) return core::Error::New(NoWriteMessage(folder));
    }
  }
  // Writable is not enough: st still describes the nearest existing folder, and one owned by
  // another user is refused even if everyone may write there.
  if (st.st_uid != ::geteuid() || ::access(existing.c_str(), W_OK) != 0) {
    return core::Error::New(NoWriteMessage(folder));
  }
  return {};
}

fs::path SettingsDir() {
  auto cfg = platform::ConfigHome();
  return cfg ? *cfg / kFolderName : fs::path();
}

fs::path CacheRoot() {
  fs::path cache = platform::CacheHome();
  return cache.empty() ? cache : cache / kFolderName;
}

fs::path SecretKeyFile() {
  fs::path data = platform::DataHome();
  return data.empty() ? data : data / kFolderName / "secret.key";
}

fs::path InstanceFile() {
  fs::path root = CacheRoot();
  return root.empty() ? root : root / "cache" / "instance.json";
}

}  // namespace quorvane::setup
