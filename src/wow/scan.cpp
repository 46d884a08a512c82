#include "wow/scan.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/tasks.h"
#include "platform/paths.h"

namespace quorvane::wow {

namespace fs = std::filesystem;

namespace {

// Header lines come first in a .toc file; a file larger than this is read only this far, so a
// stray huge file in an addon folder cannot take the program's memory.
constexpr std::size_t kMaxTOCBytes = 4u << 20;

// Folders read at once by a scan, and the size of an AddOns folder from which that pays.
constexpr std::size_t kMaxWorkers = 8;
constexpr std::size_t kParallelFrom = 32;

bool looksLikeTOC(std::string_view name) { return name.size() >= 5 && core::HasSuffixFoldASCII(name, ".toc"); }

std::string lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Folder& f) {
  j = nlohmann::ordered_json::object();
  j["name"] = f.Name;
  j["toc"] = f.TOC;
  core::PutOmitEmpty(j, "protected", f.Protected);
  j["compatible"] = f.Compatible;
}

FolderTOC ReadFolder(const std::string& path, const Flavor& f, ScanStats* stats) {
  const fs::path dir(path);
  std::vector<std::string> names;
  std::set<std::string> regular;  // names that can be read as files
  if (stats) ++stats->listings, ++stats->folders;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Only .toc files take part in the choice, so other names need no status at all; the
    // listing itself tells the type of all but links.
    if (!looksLikeTOC(name)) continue;
    std::error_code dec;
    if (it->is_directory(dec)) continue;
    if (it->is_regular_file(dec)) regular.insert(name);
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());

  auto read = [&](const std::string& name) -> core::Result<std::string> {
    // A pipe or device named like a .toc file would block or never end.
    if (!regular.count(name)) return core::Error::New("not a regular file: " + (dir / name).string());
    if (stats) ++stats->reads;
    return core::ReadFile(dir / name, kMaxTOCBytes);
  };
  PickedTOC picked = PickTOC(lastElement(path), names, read, f);
  return {.toc = std::move(picked.toc), .compatible = picked.compatible, .hasTOC = !names.empty()};
}

core::Result<std::vector<Folder>> Scan(const std::string& addons_dir, const Flavor& f, ScanStats* stats) {
  std::error_code ec;
  fs::directory_iterator it(addons_dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::vector<Folder>{};
    return core::Error::Format("open {}: {}", addons_dir, ec.message());
  }
  if (stats) ++stats->listings;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return core::Error::Format("readdirent {}: {}", addons_dir, ec.message());
    entries.push_back(*it);
  }
  if (ec) return core::Error::Format("readdirent {}: {}", addons_dir, ec.message());
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });

  // The entries worth reading, in listing order.
  std::vector<const fs::directory_entry*> todo;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") || core::HasPrefixFoldASCII(name, "blizzard_")) continue;  // the game's own
    std::error_code dec;
    if (!entry.is_directory(dec)) continue;  // files and broken links
    todo.push_back(&entry);
  }

  // Each folder costs a handful of system calls and nothing else: a few threads hide their latency.
  struct Item {
    std::optional<Folder> folder;
    ScanStats stats;
  };
  std::vector<Item> items(todo.size());
  auto readOne = [&](std::size_t i) {
    const std::string name = todo[i]->path().filename().string();
    const std::string path = todo[i]->path().string();
    FolderTOC r = ReadFolder(path, f, &items[i].stats);
    if (!r.toc) {
      if (!r.hasTOC) return;
      r.toc = TOC{};  // .toc files are there, but none for this flavor
      r.compatible = false;
    }
    if (r.toc->Title.empty()) r.toc->Title = name;
    items[i].folder = Folder{.Name = name,
                             .Path = path,
                             .TOC = std::move(*r.toc),
                             .Protected = ProtectedReason(path),
                             .Compatible = r.compatible};
  };
  const std::size_t workers =
      todo.size() < kParallelFrom ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkers);
  if (workers == 1) {
    for (std::size_t i = 0; i < todo.size(); ++i) readOne(i);
  } else {
    core::ForEachLimited(todo.size(), workers, readOne);
  }

  std::vector<std::pair<std::string, Folder>> found;  // lower-cased name, folder
  found.reserve(items.size());
  for (auto& item : items) {
    if (stats) {
      stats->listings += item.stats.listings;
      stats->reads += item.stats.reads;
      stats->folders += item.stats.folders;
    }
    if (item.folder) found.emplace_back(core::ToLowerUnicode(item.folder->Name), std::move(*item.folder));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Folder> out;
  out.reserve(found.size());
  for (auto& [key, folder] : found) out.push_back(std::move(folder));
  return out;
}

std::string ProtectedReason(const std::string& path) {
  switch (platform::EntryKindOf(path)) {
    case platform::EntryKind::Missing: return {};
    case platform::EntryKind::Link:
    case platform::EntryKind::MountPoint: return "symlink";
    case platform::EntryKind::Plain: break;
  }
  std::error_code ec;
  return fs::exists(fs::path(path) / ".git", ec) ? "git" : "";
}

}  // namespace quorvane::wow
