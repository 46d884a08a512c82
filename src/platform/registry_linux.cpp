/*
 * Finds Wine prefixes, reads wanted texts from each one's system.reg and turns Windows paths into
 * local ones. WinePrefixes gathers candidates through PrefixList, which keeps each folder once in
 * the order found. MachinePathValues passes each prefix to registryValues, which parses the file
 * unless its cached result still matches, and then to MapWinePath, which follows the drive links
 * and matches names through ChildFold. DriveRoots walks the same prefixes but needs only their
 * drive links. Folders are told apart by device and inode, and the mutex-guarded cache is the only
 * state kept between calls.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "core/files.h"
#include "core/strings.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {

// ---- Wine's registry text -------------------------------------------------------------------

void appendRune(std::string& out, std::uint32_t r) {
  // Surrogates have no UTF-8 form of their own, so U+FFFD stands in for one that arrives here
  // unpaired.
  if (r >= 0xD800 && r <= 0xDFFF) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    // For example 0xE9 becomes 0xC3 0xA9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an escaped text as Wine writes it (C escapes, \x with up to four hex digits for one UTF-16
// unit, octal with up to three digits) up to the unescaped `end` character. Returns false when
// the terminator is missing; `pos` is left behind it otherwise.
bool unescape(std::string_view s, std::size_t& pos, char end, std::string& out) {
  std::uint32_t high = 0;  // a pending high surrogate
  // Takes one UTF-16 unit; a high surrogate waits for its partner. \xd83d\xde00 gives 0x10000 +
  // (0x3D << 10) + 0x200 = 0x1F600. A high one followed by anything else turns into U+FFFD.
  auto unit = [&](std::uint32_t u) {
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (high) appendRune(out, 0xFFFD);
      high = u;
      return;
    }
    if (u >= 0xDC00 && u <= 0xDFFF && high) {
      appendRune(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
      high = 0;
      return;
    }
    if (high) appendRune(out, 0xFFFD);
    high = 0;
    appendRune(out, u);
  };
  // Bytes outside escapes pass through unchanged, so UTF-8 already in the text survives.
  auto byte = [&](char c) {
    if (high) appendRune(out, 0xFFFD);
    high = 0;
    out += c;
  };
  while (pos < s.size()) {
    char c = s[pos++];
    // An escape takes the character after its backslash along with it, so an escaped terminator
    // does not end the text here.
    if (c == end) {
      if (high) appendRune(out, 0xFFFD);
      return true;
    }
    // A backslash that is the last character has nothing to escape and is kept as it is.
    if (c != '\\' || pos >= s.size()) {
      byte(c);
      continue;
    }
    char e = s[pos++];
    switch (e) {
      case 'a': unit(7); break;
      case 'b': unit(8); break;
      case 'e': unit(27); break;
      case 'f': unit(12); break;
      case 'n': unit(10); break;
      case 'r': unit(13); break;
      case 't': unit(9); break;
      case 'v': unit(11); break;
      case 'x': {
        std::uint32_t v = 0;
        int n = 0;
        // Stops after four digits, so \x00e9a reads as U+00E9 followed by the letter a.
        for (; n < 4 && pos < s.size() && hexDigit(s[pos]) >= 0; ++n) {
          v = v * 16 + static_cast<std::uint32_t>(hexDigit(s[pos++]));
        }
        if (n == 0) {
          byte('x');
        } else {
          unit(v);
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          std::uint32_t v = static_cast<std::uint32_t>(e - '0');
          // The first digit is already in v; \101 gives (1 * 8 + 0) * 8 + 1 = 65, the letter A.
          for (int n = 1; n < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++n) {
            v = v * 8 + static_cast<std::uint32_t>(s[pos++] - '0');
          }
          unit(v);
        } else {
          // Covers the escaped backslash, quote and bracket, and leaves an unknown escape as its
          // bare character.
          byte(e);
        }
    }
  }
  return false;
}

// ---- prefixes --------------------------------------------------------------------------------

std::vector<fs::path> sortedEntries(const fs::path& dir) {
  // Sorted because a directory listing has no set order, and the order found here decides the
  // search order. A missing folder gives an empty list.
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string unquote(std::string_view v) {
  v = core::TrimSpace(v);
  // The size check keeps a single quote character from counting as both the opening and the
  // closing one.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

fs::path expandHome(const std::string& p) {
  if (p == "~" || p.starts_with("~/")) {
    fs::path home = HomeDir();
    if (home.empty()) return {};
    // The "~/" is cut off first, since appending a path that starts with a slash would replace the
    // home folder instead of extending it.
    return p.size() <= 2 ? home : home / p.substr(2);
  }
  return fs::path(p);
}

// A folder's identity, so that one folder reached through links or several names counts once
// without resolving every element of its path.
struct FolderID {
  std::uint64_t dev = 0, ino = 0;
  auto operator<=>(const FolderID&) const = default;
};

std::optional<FolderID> folderID(const fs::path& p) {
  // stat follows links, so a link to a folder has the identity of that folder.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderID{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Candidates may be offered freely: Add drops those that are relative, do not look like a prefix
// or were seen before. The order of the Add calls is the search order, and the first name of a
// folder is the one kept.
class PrefixList {
 public:
  void Add(const fs::path& p) {
    if (p.empty() || !p.is_absolute()) return;
    std::error_code ec;
    // One of the two marks is enough; DriveRoots, for one, uses only the drive links.
    bool looks = fs::is_regular_file(p / "system.reg", ec) || fs::is_directory(p / "dosdevices", ec);
    if (!looks) return;
    auto id = folderID(p);
    if (id && seen_.insert(*id).second) list_.emplace_back(CleanPath(p.string()));
  }
  // Moves the list out while seen_ stays filled, so it is to be called once, after the last Add.
  std::vector<fs::path> Take() { return std::move(list_); }

 private:
  std::set<FolderID> seen_;
  std::vector<fs::path> list_;
};

// The folder a drive link of a prefix stands for: its target, read once (a relative target counts
// from the dosdevices folder), or the entry itself when it is a plain folder. Empty when it is
// no folder.
fs::path driveFolder(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  // Reading fails when the entry is not a link; a plain folder then stands for itself.
  if (ec) {
    target = link;
  } else if (target.is_relative()) {
    // In /p/dosdevices a target "../drive_c" becomes "/p/dosdevices/../drive_c", which cleaning
    // turns into "/p/drive_c".
    target = link.parent_path() / target;
  }
  target = fs::path(CleanPath(target.string()));
  return folderID(target) ? target : fs::path();
}

// Lutris keeps one YAML file per game; its "prefix:" line names the game's Wine prefix.
void addLutris(PrefixList& out, const fs::path& home) {
  std::vector<fs::path> dirs;
  if (auto cfg = ConfigHome()) dirs.push_back(*cfg / "lutris" / "games");
  if (fs::path data = DataHome(); !data.empty()) dirs.push_back(data / "lutris" / "games");
  if (!home.empty()) {
    dirs.push_back(home / ".var/app/net.lutris.Lutris/config/lutris/games");
    dirs.push_back(home / ".var/app/net.lutris.Lutris/data/lutris/games");
  }
  for (const auto& dir : dirs) {
    for (const auto& file : sortedEntries(dir)) {
      if (file.extension() != ".yml") continue;
      auto text = core::ReadFile(file, 1 << 20);
      if (!text) continue;
      for (const auto& line : core::Split(*text, "\n")) {
        // Lines are matched on their own, without parsing the YAML, so the indentation and the
        // section around them do not matter. A value that names no prefix is dropped by Add.
        std::string_view l = core::TrimSpace(line);
        if (l.starts_with("prefix:")) out.Add(expandHome(unquote(l.substr(7))));
      }
    }
  }
  // Lutris installs into ~/Games/<game> by default.
  if (!home.empty()) {
    // Entries that are not prefixes are sorted out by Add.
    for (const auto& entry : sortedEntries(home / "Games")) out.Add(entry);
  }
}

// Steam keeps a prefix per game under steamapps/compatdata/<app id>/pfx in every library folder;
// libraryfolders.vdf lists the libraries beside the main one.
void addSteam(PrefixList& out, const fs::path& home) {
  std::vector<fs::path> roots;
  if (fs::path data = DataHome(); !data.empty()) roots.push_back(data / "Steam");
  if (!home.empty()) {
    roots.push_back(home / ".steam" / "steam");
    roots.push_back(home / ".steam" / "root");
    roots.push_back(home / ".var/app/com.valvesoftware.Steam/data/Steam");
    roots.push_back(home / ".var/app/com.valvesoftware.Steam/.local/share/Steam");
    roots.push_back(home / "snap/steam/common/.local/share/Steam");
  }
  std::set<FolderID> seen;
  std::vector<fs::path> libraries;
  // Several of the roots can be links to one Steam folder, and the library files may name a root
  // again; comparing identities keeps each library once.
  auto addLibrary = [&](const fs::path& lib) {
    auto id = folderID(lib);
    if (id && seen.insert(*id).second) libraries.push_back(lib);
  };
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    addLibrary(root);
    for (const char* vdf : {"steamapps/libraryfolders.vdf", "config/libraryfolders.vdf"}) {
      auto text = core::ReadFile(root / vdf, 1 << 20);
      if (!text) continue;
      for (const auto& line : core::Split(*text, "\n")) {
        std::string_view l = core::TrimSpace(line);
        if (!l.starts_with("\"path\"")) continue;
        l = core::TrimSpace(l.substr(6));
        // Position 1 is behind the opening quote, so a line "path" "/mnt/games" gives /mnt/games
        // with its escapes resolved.
        std::size_t pos = 1;
        std::string value;
        if (l.starts_with("\"") && unescape(l, pos, '"', value)) addLibrary(fs::path(value));
      }
    }
  }
  for (const auto& lib : libraries) {
    // A game folder without a usable pfx inside is dropped by Add.
    for (const auto& game : sortedEntries(lib / "steamapps" / "compatdata")) out.Add(game / "pfx");
  }
}

void addBottles(PrefixList& out, const fs::path& home) {
  if (fs::path data = DataHome(); !data.empty()) {
    // Each folder here is offered as a prefix itself, with no subfolder in between as Steam has.
    for (const auto& b : sortedEntries(data / "bottles" / "bottles")) out.Add(b);
  }
  if (!home.empty()) {
    for (const auto& b : sortedEntries(home / ".var/app/com.usebottles.bottles/data/bottles/bottles")) out.Add(b);
  }
}

// ---- the registry files, read again only when they change -----------------------------------

struct Cached {
  // These four together stand for the file's content; a difference in one of them makes
  // registryValues read the file again.
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtime_ns = 0;
  std::vector<std::string> values;
};

// Guards g_cache. It is held for the lookup and the store but not while reading and parsing, so
// two threads may parse the same file at once and the later store stays.
std::mutex g_cache_mu;
std::map<std::string, Cached> g_cache;

std::vector<std::string> registryValues(const fs::path& file, const std::vector<MachineValue>& wanted) {
  struct stat st {};
  // A missing or unreadable file gives no entries at all rather than one empty text per wanted
  // value, so the result must not be indexed by position in wanted without a size check.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string key = file.string();
  // The wanted values are part of the key, so another set asked of the same file gets its own
  // cache entry.
  for (const auto& w : wanted) key += "\n" + w.key + "\n" + w.name;
  // The stamp is taken before the file is read. If the file changes in between, the older stamp is
  // stored with the result and the next call reads again.
  Cached now;
  now.dev = st.st_dev;
  now.ino = st.st_ino;
  now.size = static_cast<std::uint64_t>(st.st_size);
  now.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  {
    std::lock_guard lock(g_cache_mu);
    auto it = g_cache.find(key);
    if (it != g_cache.end() && it->second.dev == now.dev && it->second.ino == now.ino && it->second.size == now.size &&
        it->second.mtime_ns == now.mtime_ns) {
      return it->second.values;
    }
  }
  auto text = core::ReadFile(file);
  if (!text) return {};
  now.values = detail::ParseWineRegistry(*text, wanted);
  std::lock_guard lock(g_cache_mu);
  g_cache[key] = now;
  return now.values;
}

}  // namespace

namespace detail {

// One pass over the lines. result runs parallel to wanted, and several wanted entries may share a
// key or even be equal.
std::vector<std::string> ParseWineRegistry(std::string_view text, const std::vector<MachineValue>& wanted) {
  std::vector<std::string> result(wanted.size());
  std::vector<std::size_t> current;  // wanted entries whose key is the section being read
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    if (line.empty()) continue;
    if (line[0] == '[') {
      // Cleared before the header is parsed, so values below a malformed header are not credited
      // to the section before it.
      current.clear();
      std::size_t pos = 1;
      std::string key;
      // The file doubles the backslashes in keys: [Software\\Vendor] is compared as
      // Software\Vendor. What follows the closing bracket is ignored.
      if (!unescape(line, pos, ']', key)) continue;
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (core::EqualFoldASCII(key, wanted[i].key)) current.push_back(i);
      }
      continue;
    }
    if (current.empty() || line[0] != '"') continue;
    std::size_t pos = 1;
    std::string name;
    // unescape leaves pos just behind the closing quote, where the equals sign has to stand.
    if (!unescape(line, pos, '"', name) || pos >= line.size() || line[pos] != '=') continue;
    std::string_view data = line.substr(pos + 1);
    // Counts the characters up to and including the opening quote of the text, such as 8 for
    // str(2):" here.
    std::size_t skip = 0;
    if (data.starts_with("\"")) {
      skip = 1;
    } else if (data.starts_with("str:\"")) {
      skip = 5;
    } else if (data.starts_with("str(2):\"")) {
      skip = 8;
    } else {
      continue;  // numbers, binary data and lists are no texts
    }
    std::size_t vpos = skip;
    std::string value;
    if (!unescape(data, vpos, '"', value)) continue;
    for (std::size_t i : current) {
      // The first text that is not empty wins; a later line of the same name does not replace it.
      if (result[i].empty() && core::EqualFoldASCII(name, wanted[i].name)) result[i] = value;
    }
  }
  return result;
}

fs::path MapWinePath(const fs::path& prefix, std::string_view windows_path) {
  std::string_view s = core::TrimSpace(windows_path);
  for (std::string_view unix_form : {"\\\\?\\unix\\", "\\??\\unix\\"}) {
    if (core::HasPrefixFoldASCII(s, unix_form)) {
      std::string rest(s.substr(unix_form.size()));
      std::replace(rest.begin(), rest.end(), '\\', '/');
      return fs::path(CleanPath("/" + rest));
    }
  }
  for (std::string_view device : {"\\\\?\\", "\\??\\"}) {
    if (s.starts_with(device)) s.remove_prefix(device.size());
  }
  if (s.size() < 2 || s[1] != ':' || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return {};
  if (s.size() > 2 && s[2] != '\\' && s[2] != '/') return {};  // "C:foo" is relative to a drive's folder
  // Setting bit 0x20 turns an ASCII letter into lower case, as Wine names its drive links: C
  // becomes "c:". The check above has made sure it is a letter.
  std::string drive(1, static_cast<char>(s[0] | 0x20));
  drive += ':';
  fs::path root = driveFolder(prefix / "dosdevices" / drive);
  if (root.empty()) return {};
  std::vector<std::string> parts;
  for (const auto& p : core::Split(s.substr(2), "\\")) {
    for (const auto& q : core::Split(p, "/")) {
      if (q.empty() || q == ".") continue;
      if (q == "..") {
        // With nothing left to take back ".." is ignored, so C:\..\X means X directly below the
        // drive's root.
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(q);
    }
  }
  fs::path out = root;
  // Goes one name at a time because each folder must be known before the next can be looked up in
  // it: Games\X may become games/X. A name that is not found is appended as written, so the result
  // need not exist.
  for (const auto& p : parts) out = ChildFold(out, p);
  return out;
}

std::vector<fs::path> WinePrefixes() {
  PrefixList out;
  fs::path home = HomeDir();
  // Comes first, so the user's own choice leads the search order; an empty variable counts as
  // unset.
  if (const char* wp = std::getenv("WINEPREFIX"); wp && *wp) out.Add(expandHome(wp));
  if (!home.empty()) out.Add(home / ".wine");
  addLutris(out, home);
  addSteam(out, home);
  addBottles(out, home);
  return out.Take();
}

}  // namespace detail

// Folders are not compared here, so one that several values or prefixes name is listed once for
// each.
std::vector<fs::path> MachinePathValues(const std::vector<MachineValue>& values) {
  std::vector<fs::path> out;
  for (const auto& prefix : detail::WinePrefixes()) {
    for (const auto& text : registryValues(prefix / "system.reg", values)) {
      if (text.empty()) continue;
      if (fs::path p = detail::MapWinePath(prefix, text); !p.empty()) out.push_back(std::move(p));
    }
  }
  return out;
}

std::vector<fs::path> DriveRoots() {
  std::vector<fs::path> out;
  // Shared by the whole loop: when z: leads to / in two prefixes, only the first adds it.
  std::set<FolderID> seen;
  for (const auto& prefix : detail::WinePrefixes()) {
    // One listing of the drive links instead of a probe per letter.
    std::vector<std::string> drives;
    std::error_code ec;
    for (fs::directory_iterator it(prefix / "dosdevices", ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      // The length check leaves out names such as "c::", and the letter range leaves out a: and
      // b:.
      if (name.size() == 2 && name[1] == ':' && name[0] >= 'c' && name[0] <= 'z') drives.push_back(name);
    }
    // Directory order is not set, so letter order has to be made here.
    std::sort(drives.begin(), drives.end());
    for (const auto& name : drives) {
      fs::path root = driveFolder(prefix / "dosdevices" / name);
      if (root.empty()) continue;
      auto id = folderID(root);
      if (id && seen.insert(*id).second) out.push_back(root);
    }
  }
  return out;
}

}  // namespace quorvane::platform
