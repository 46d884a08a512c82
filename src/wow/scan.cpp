#include "wow/scan.h"

#include <algorithm>
#include <system_error>

#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "platform/paths.h"

namespace quorvane::wow {

namespace fs = std::filesystem;

namespace {

// Header lines come first in a .toc file; a file larger than this is read only this far, so a
// stray huge file in an addon folder cannot take the program's memory.
constexpr std::size_t kMaxTOCBytes = 4u << 20;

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
  if (stats) ++stats->listings, ++stats->folders;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Only .toc files take part in the choice, so other names need no status at all.
    if (!looksLikeTOC(name)) continue;
    std::error_code dec;
    if (it->is_directory(dec)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());

  auto read = [&](const std::string& name) -> core::Result<std::string> {
    fs::path file = dir / name;
    std::error_code fec;
    // A pipe or device named like a .toc file would block or never end.
    if (!fs::is_regular_file(file, fec)) return core::Error::New("not a regular file: " + file.string());
    if (stats) ++stats->reads;
    return core::ReadFile(file, kMaxTOCBytes);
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
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) {
              return a.path().filename().native() < b.path().filename().native();
            });

  std::vector<std::pair<std::string, Folder>> found;  // lower-cased name, folder
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".") || core::HasPrefixFoldASCII(name, "blizzard_")) continue;  // the game's own
    std::error_code dec;
    if (!entry.is_directory(dec)) continue;  // files and broken links
    std::string path = entry.path().string();
    FolderTOC r = ReadFolder(path, f, stats);
    if (!r.toc) {
      if (!r.hasTOC) continue;
      r.toc = TOC{};  // .toc files are there, but none for this flavor
      r.compatible = false;
    }
    if (r.toc->Title.empty()) r.toc->Title = name;
    Folder folder{.Name = name,
                  .Path = path,
                  .TOC = std::move(*r.toc),
                  .Protected = ProtectedReason(path),
                  .Compatible = r.compatible};
    found.emplace_back(core::ToLowerUnicode(name), std::move(folder));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Folder> out;
  out.reserve(found.size());
  for (auto& [key, folder] : found) out.push_back(std::move(folder));
  return out;
}

std::string ProtectedReason(const std::string& path) {
  switch (platform::EntryKindOf(path)) {
    case platform::EntryKind::Missing:
      return {};
    case platform::EntryKind::Link:
    case platform::EntryKind::MountPoint:
      return "symlink";
    case platform::EntryKind::Plain:
      break;
  }
  std::error_code ec;
  return fs::exists(fs::path(path) / ".git", ec) ? "git" : "";
}

}  // namespace quorvane::wow
