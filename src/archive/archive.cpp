// Reading an archive: its names, its roots, its release markers and its contents.
#include "archive/archive.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "core/strings.h"
#include "wow/toc.h"

namespace quorvane::archive {

namespace {

std::string_view lastElement(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Lower-case extensions of files that Windows runs or opens as programs and the game never loads.
const std::unordered_set<std::string_view>& riskySet() {
  static const std::unordered_set<std::string_view> set = {
      ".exe",  ".com", ".scr", ".pif", ".cpl",  ".dll", ".sys", ".ocx", ".msi",         ".msp",   ".msix",
      ".appx", ".bat", ".cmd", ".ps1", ".psm1", ".vbs", ".vbe", ".js",  ".jse",         ".wsf",   ".wsh",
      ".hta",  ".lnk", ".url", ".scf", ".jar",  ".reg", ".inf", ".msc", ".application", ".gadget"};
  return set;
}

// A .toc entry of the archive.
struct TocFile {
  // Position in the reader's Entries(), kept so that the file can be read later with ReadEntry.
  std::size_t index;
  std::string file;  // last path element
  std::string base;  // the name without ".toc" and without a flavor suffix
};

struct TocDir {
  std::string dir;  // "" for the top of the archive
  std::vector<TocFile> files;
};

// The folder name of a root: the directory's own name when one of its .toc files belongs to it,
// else the base most of its .toc files share (fewer bytes, then byte order, break ties).
std::string rootName(const TocDir& d) {
  if (!d.dir.empty()) {
    std::string_view own = lastElement(d.dir);
    for (const auto& f : d.files) {
      if (wow::TOCFor(own, f.file).ok) return std::string(own);
    }
  }
  // The keys are views into the files' base strings, which outlive the map.
  std::map<std::string_view, int> counts;
  for (const auto& f : d.files) ++counts[f.base];
  std::string_view best;
  int best_count = 0;
  for (const auto& [base, n] : counts) {  // byte order, so the first of equals wins
    // With one file each for "Addon" and "Core", "Addon" comes first and "Core" replaces it for
    // having fewer bytes.
    if (n > best_count || (n == best_count && base.size() < best.size())) {
      best = base;
      best_count = n;
    }
  }
  return std::string(best);
}

}  // namespace

namespace detail {

// Gives the entry name with forward slashes, or false for one that could lead outside the target
// folder: absolute, with a colon (drive letters), or with an empty, "." or ".." element. A
// trailing slash is kept, because callers recognise a directory by it.
std::pair<std::string, bool> cleanName(std::string_view raw) {
  std::string name(raw);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.front() == '/' || name.find(':') != std::string::npos) return {{}, false};
  std::string_view body = name;
  // Just one trailing slash is forgiven: "a/" passes, while "a//" leaves an empty element and is
  // refused.
  if (body.back() == '/') body.remove_suffix(1);
  for (std::size_t start = 0;;) {
    std::size_t slash = body.find('/', start);
    std::string_view elem =
        body.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (elem.empty() || elem == "." || elem == "..") return {{}, false};
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (name.starts_with("__MACOSX/")) return {{}, false};
  return {std::move(name), true};
}

// There are three outcomes: a null root means the entry lies outside every root, a root with an
// empty path means it belongs there but is to be ignored, and otherwise path is relative to the
// root. The results point into roots and clean, so both must outlive them.
std::pair<const Root*, std::string_view> rootOf(std::string_view clean, const std::vector<Root>& roots) {
  for (const auto& r : roots) {
    // An empty prefix is the top of the archive and takes in everything. Other prefixes end in a
    // slash, so "Foo/" does not match "FooBar/x.lua".
    if (!r.prefix.empty() && !clean.starts_with(r.prefix)) continue;
    std::string_view path = clean.substr(r.prefix.size());
    std::string_view first = path.substr(0, path.find('/'));
    if (first == ".git" || first == ".github") return {&r, {}};
    return {&r, path};
  }
  return {nullptr, {}};
}

bool isRisky(std::string_view path) {
  std::string_view last = lastElement(path);
  std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = last.substr(dot);
  // The limit equals the length of ".application"; a longer extension added to the set would need
  // a higher one.
  if (ext.size() > 12) return false;  // longer than any risky extension
  // Only the last extension counts, in any case: "notes.txt.EXE" is looked up as ".exe".
  return riskySet().contains(core::ToLowerUnicode(ext));
}

}  // namespace detail

bool SafeFolderName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFolderName || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    // Bytes below 0x20 are control characters in UTF-8 too; bytes of longer sequences are >= 0x80.
    if (c < 0x20) return false;
    // Windows does not allow these characters in file names; the slashes would also split the name
    // into several folders.
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '/':
      case '\\':
      case '|':
      case '?':
      case '*': return false;
      default: break;
    }
  }
  // Windows drops trailing dots and spaces, so "Foo." would end up in the folder "Foo".
  if (name.back() == '.' || name.back() == ' ') return false;
  // Invisible characters (zero-width spaces and joiners, direction marks, soft hyphens) would make
  // a look-alike of a folder that is already there.
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(name.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Stepping one byte after a decoding error keeps the loop moving to its end.
    if (n <= 0)
      n = 1;  // an undecodable byte is no invisible character
    else if (utf8proc_category(cp) == UTF8PROC_CATEGORY_CF)
      return false;
    p += n;
    left -= n;
  }
  // The game's own addons use this prefix; the comparison ignores case, as Windows folder names
  // do.
  return !core::ToLowerUnicode(name).starts_with("blizzard_");
}

// Groups the .toc files by directory, then makes a root of each directory at the smallest depth
// that has one. An archive without a usable .toc gives an empty list, not an error.
core::Result<std::vector<Root>> Inspect(const Reader& r, const wow::Flavor& flavor) {
  if (r.Count() > kMaxEntries) return core::Error::Format("в архиве слишком много файлов ({})", r.Count());
  const auto& entries = r.Entries();

  // .toc files by directory, directories in the order they first appear.
  std::vector<TocDir> dirs;
  std::unordered_map<std::string, std::size_t> dir_index;
  std::size_t min_depth = SIZE_MAX;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // Link and directory entries are never written as files, so they cannot make a root.
    if (e.IsSymlink() || e.IsDir()) continue;
    auto [clean, ok] = detail::cleanName(e.Name);
    if (!ok || clean.back() == '/') continue;
    std::string_view file = lastElement(clean);
    wow::TOCName n = wow::SplitTOCName(file);
    if (!n.ok) continue;
    std::string dir = clean.substr(0, clean.size() - file.size());
    if (!dir.empty()) dir.pop_back();
    // Depth counts folders: "" is 0, "A" is 1 and "A/B" is 2.
    std::size_t depth = dir.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(dir.begin(), dir.end(), '/'));
    // The map holds positions in dirs, which stay valid when the vector grows; pointers would not.
    auto [it, fresh] = dir_index.try_emplace(dir, dirs.size());
    if (fresh) dirs.push_back({.dir = dir, .files = {}});
    dirs[it->second].files.push_back({.index = i, .file = std::string(file), .base = std::move(n.base)});
    min_depth = std::min(min_depth, depth);
  }

  std::vector<Root> roots;
  std::unordered_set<std::string> seen;  // lower-cased names
  for (const TocDir& d : dirs) {
    std::size_t depth = d.dir.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(d.dir.begin(), d.dir.end(), '/'));
    // With "Foo/Foo.toc" present, "Foo/Libs/Bar/Bar.toc" is deeper and stays part of Foo instead
    // of becoming a root.
    if (depth != min_depth) continue;
    std::string name = rootName(d);
    // One unacceptable name fails the whole inspection, not just that root.
    if (!SafeFolderName(name)) {
      return core::Error::New("недопустимое имя папки аддона в архиве: " + core::Quote(name));
    }
    // Names differing only in case would share one folder on Windows, so the first directory wins.
    // The files of the other match no root's prefix.
    if (!seen.insert(core::ToLowerUnicode(name)).second) continue;

    std::vector<std::string> names;
    names.reserve(d.files.size());
    for (const auto& f : d.files) names.push_back(f.file);
    auto read = [&](const std::string& file) -> core::Result<std::string> {
      for (const auto& f : d.files) {
        if (f.file == file) return r.ReadEntry(f.index, kMaxTOCBytes);
      }
      return core::Error::New("zip: no such entry");
    };
    wow::PickedTOC picked = wow::PickTOC(name, names, read, flavor);

    Root root{.Name = std::move(name), .Compatible = picked.compatible, .prefix = d.dir.empty() ? "" : d.dir + "/"};
    // Without a picked .toc the root is still listed, with its title, version and interfaces left
    // at their defaults.
    if (picked.toc) {
      root.Title = picked.toc->Title;
      root.Version = picked.toc->Version;
      root.Interfaces = picked.toc->Interfaces;
    }
    roots.push_back(std::move(root));
  }

  // Each lower-cased key is computed once, not on every comparison. The keys are unique thanks to
  // seen, so the result does not depend on the order of the archive.
  std::vector<std::pair<std::string, Root>> keyed;
  keyed.reserve(roots.size());
  for (auto& root : roots) keyed.emplace_back(core::ToLowerUnicode(root.Name), std::move(root));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  roots.clear();
  for (auto& [key, root] : keyed) roots.push_back(std::move(root));
  return roots;
}

// Returns the first packaging marker found in the roots' .toc and locale files, or an empty
// string. Entries that are too large or cannot be read are passed over, so an empty result does
// not prove there is none.
std::string Unpackaged(const Reader& r, const std::vector<Root>& roots) {
  static constexpr std::string_view kVersion = "@project-version@";
  static constexpr std::string_view kLocale = "@localization(";
  const auto& entries = r.Entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.Size > kMaxScanBytes) continue;
    const auto cleaned = detail::cleanName(e.Name);
    if (!cleaned.second) continue;
    const std::string& clean = cleaned.first;
    bool toc = wow::SplitTOCName(lastElement(clean)).ok;
    bool locale = false;
    if (!toc) {
      std::string lower = core::ToLowerUnicode(clean);
      // "local" may stand anywhere in the path, so both "Foo/Locales/deDE.lua" and
      // "Foo/Localization.lua" qualify.
      locale = lower.ends_with(".lua") && lower.find("local") != std::string::npos;
    }
    if (!toc && !locale) continue;
    bool inside =
        std::any_of(roots.begin(), roots.end(), [&](const Root& root) { return clean.starts_with(root.prefix); });
    if (!inside) continue;
    auto data = r.ReadEntry(i, kMaxScanBytes);
    if (!data) continue;
    if (toc && data->find(kVersion) != std::string::npos) return std::string(kVersion);
    if (locale && data->find(kLocale) != std::string::npos) return "@localization(\u2026)@";
  }
  return {};
}

Contents Survey(const Reader& r, const std::vector<Root>& roots) {
  Contents c;
  for (const Entry& e : r.Entries()) {
    auto [clean, ok] = detail::cleanName(e.Name);
    if (!ok || clean.back() == '/' || e.IsDir()) continue;
    auto [root, path] = detail::rootOf(clean, roots);
    // This test comes before the symlink one, so a link outside the roots counts as skipped while
    // a link inside them is not counted at all.
    if (!root) {
      ++c.Skipped;
      if (c.SkippedNames.size() < kMaxSkippedNames) c.SkippedNames.push_back(clean);
      continue;
    }
    if (path.empty() || e.IsSymlink()) continue;
    ++c.Files;
    // The addition is capped at the room left below INT64_MAX, so sizes declared by the archive
    // cannot overflow the sum.
    c.Size +=
        static_cast<std::int64_t>(std::min<std::uint64_t>(e.Size, INT64_MAX - static_cast<std::uint64_t>(c.Size)));
    if (detail::isRisky(path)) c.Risky.push_back(root->Name + "/" + std::string(path));
  }
  return c;
}

void to_json(nlohmann::ordered_json& j, const Root& r) {
  j = nlohmann::ordered_json{
      {"name", r.Name}, {"compatible", r.Compatible}, {"title", r.Title}, {"version", r.Version}};
  // An empty list is written as null, so readers of this JSON must accept both null and an array.
  if (r.Interfaces.empty()) {
    j["interfaces"] = nullptr;
  } else {
    j["interfaces"] = r.Interfaces;
  }
}

// The two lists are left out when empty. "skipped" can exceed the length of "skippedNames", which
// Survey caps at kMaxSkippedNames.
void to_json(nlohmann::ordered_json& j, const Contents& c) {
  j = nlohmann::ordered_json{{"files", c.Files}, {"size", c.Size}, {"skipped", c.Skipped}};
  if (!c.SkippedNames.empty()) j["skippedNames"] = c.SkippedNames;
  if (!c.Risky.empty()) j["risky"] = c.Risky;
}

}  // namespace quorvane::archive
