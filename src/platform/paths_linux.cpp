/*
 * Answers path questions from environment variables, the password database, /proc and the file
 * system. The XDG folders fall back to a place below HomeDir, and an empty path means "unknown"
 * until ConfigHome turns it into an error. ChildFold tries the exact name first and lists the
 * folder only on a miss, leaving the choice to PickFold.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/strings.h"
#include "platform/paths.h"

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both give empty text, so callers treat them alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are invalid by
// the base-directory rules), else the fallback below the home folder.
fs::path xdgDir(const char* var, const char* below_home) {
  std::string v = env(var);
  if (!v.empty() && v.front() == '/') return fs::path(v);
  fs::path home = HomeDir();
  if (home.empty()) return {};
  return home / below_home;
}

}  // namespace

fs::path HomeDir() {
  if (std::string h = env("HOME"); !h.empty()) return fs::path(h);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 when the system names no size; 16384 bytes serve then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result for a user without an entry, so both are checked.
  // pw_dir points into buf and must be copied before buf goes away.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return {};
}

core::Result<fs::path> ConfigHome() {
  fs::path p = xdgDir("XDG_CONFIG_HOME", ".config");
  if (p.empty()) return core::Error::New("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return p;
}

fs::path CacheHome() { return xdgDir("XDG_CACHE_HOME", ".cache"); }

fs::path DataHome() { return xdgDir("XDG_DATA_HOME", ".local/share"); }

fs::path TempDir() {
  std::string t = env("TMPDIR");
  return fs::path(t.empty() ? "/tmp" : t);
}

core::Result<fs::path> ExecutablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return core::Error::New("cannot determine the program's path: " + ec.message());
  return p;
}

// Works on the text alone, so "a/../b" becomes "b" even where a is a link. "/a/./b//../c" collects
// a and b, drops b at "..", adds c and gives "/a/c".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Only a real name is taken back: "../../a" keeps both ".." elements, while "/.." stays "/".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string PickFold(const std::vector<std::string>& names, std::string_view name) {
  const std::string want = core::ToLowerUnicode(name);
  const std::size_t runes = core::RuneCount(name);
  std::string best;
  for (const auto& n : names) {
    // An exact match wins at once, even after a match by case was found.
    if (n == name) return n;
    // Upper and lower case of a letter can differ in UTF-8 length, so a differing size alone rules
    // nothing out; a differing rune count does.
    if (n.size() != name.size() && core::RuneCount(n) != runes) continue;
    if (core::ToLowerUnicode(n) == want && (best.empty() || n < best)) best = n;
  }
  return best;
}

fs::path ChildFold(const fs::path& dir, std::string_view name) {
  fs::path exact = dir / fs::path(std::string(name));
  struct stat st {};
  // lstat does not follow links, so a link whose target is missing still counts as the exact name.
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be listed leaves names empty, and the exact path is returned.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::string found = PickFold(names, name);
  return found.empty() ? exact : dir / found;
}

EntryKind EntryKindOf(const fs::path& path) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO, &stx) == 0) {
    if (S_ISLNK(stx.stx_mode)) return EntryKind::Link;
    if (!S_ISDIR(stx.stx_mode)) return EntryKind::Plain;
    // The mask tells whether the attribute is reported at all; when it is not, the device
    // comparison below decides instead of a false "no mount".
    if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
      return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) ? EntryKind::MountPoint : EntryKind::Plain;
    }
  } else {
    // Sandboxes that refuse statx must not make a link look like a plain folder.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return EntryKind::Missing;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    if (!S_ISDIR(st.st_mode)) return EntryKind::Plain;
  }
  // Kernels without the mount-root attribute: a folder on another device than its parent is the
  // root of a mount (bind mounts of the same device go unnoticed there).
  struct stat self {};
  struct stat parent {};
  // The root folder is its own parent, so "/" shows equal devices and comes out as Plain here.
  if (::stat(path.c_str(), &self) == 0 && ::stat((path / "..").c_str(), &parent) == 0 && self.st_dev != parent.st_dev) {
    return EntryKind::MountPoint;
  }
  return EntryKind::Plain;
}

}  // namespace quorvane::platform
