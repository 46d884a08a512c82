#include "wow/detect.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <unordered_map>

#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace quorvane::wow {

namespace fs = std::filesystem;

namespace {

// The usual install folders below a drive (or the home folder), in search order.
constexpr const char* kUsualFolders[][2] = {
    {"World of Warcraft", nullptr},
    {"Games", "World of Warcraft"},
    {"Program Files (x86)", "World of Warcraft"},
    {"Program Files", "World of Warcraft"},
    {"Battle.net", "World of Warcraft"},
};

std::string baseName(const std::string& p) {
  std::size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The parent of a cleaned path: "/a" -> "/", "a" -> ".", "/" -> "/".
std::string parentOf(const std::string& p) {
  std::size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// Folder listings within one search for roots, which asks about the same folders many times
// (every candidate's parents, every usual folder name below a drive).
class Listings {
 public:
  const std::vector<fs::directory_entry>& Of(const std::string& dir) {
    auto [it, fresh] = cache_.try_emplace(dir);
    if (fresh && !knownMissing(dir)) {
      std::error_code ec;
      fs::directory_iterator d(dir, ec);
      it->second.listed = !ec;
      for (fs::directory_iterator end; !ec && d != end; d.increment(ec)) it->second.entries.push_back(*d);
    }
    return it->second.entries;
  }
  // platform::ChildFold from the remembered listing.
  fs::path Child(const fs::path& dir, const char* name) {
    std::vector<std::string> names;
    for (const auto& e : Of(dir.string())) names.push_back(e.path().filename().string());
    std::string found = platform::PickFold(names, name);
    return dir / (found.empty() ? std::string(name) : found);
  }
  // detail::hasClientDir from the remembered listing.
  bool HasClientDir(const std::string& dir) {
    for (const auto& e : Of(dir)) {
      std::error_code ec;
      if (FlavorByDir(e.path().filename().string()) && e.is_directory(ec)) return true;
    }
    return false;
  }

 private:
  // The parent's listing is known and has no entry of this name: no need to ask the system.
  // (A parent that could not be listed says nothing: its entries may still be reachable.)
  bool knownMissing(const std::string& dir) const {
    const std::string parent = parentOf(dir);
    auto it = cache_.find(parent);
    if (parent == dir || it == cache_.end() || !it->second.listed) return false;
    const std::string name = baseName(dir);
    return std::none_of(it->second.entries.begin(), it->second.entries.end(),
                        [&](const fs::directory_entry& e) { return e.path().filename() == name; });
  }

  struct Listing {
    bool listed = false;
    std::vector<fs::directory_entry> entries;
  };
  std::unordered_map<std::string, Listing> cache_;
};

std::string normalizeRoot(std::string_view path, Listings* listings) {
  std::string p = platform::CleanPath(core::TrimSpace(path));
  for (int step = 0; step < 4 && !p.empty() && p != "."; ++step) {
    if (FlavorByDir(baseName(p))) return parentOf(p);
    if (listings ? listings->HasClientDir(p) : detail::hasClientDir(p)) return p;
    std::string parent = parentOf(p);
    if (parent == p) break;
    p = parent;
  }
  return {};
}

bool isDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Install& i) {
  j = nlohmann::ordered_json::object();
  j["flavor"] = i.Flavor;
  j["client"] = i.Client;
  j["root"] = i.Root;
  j["dir"] = i.Dir;
  j["addonsDir"] = i.AddOnsDir;
  j["version"] = i.Version;
}

namespace detail {

bool hasClientDir(const fs::path& path) {
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (!FlavorByDir(it->path().filename().string())) continue;
    std::error_code dec;
    if (it->is_directory(dec)) return true;
  }
  return false;
}

bool hasExecutable(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = core::ToLowerUnicode(it->path().filename().string());
    if ((n.starts_with("wow") && (n.ends_with(".exe") || n.ends_with(".app"))) || n.starts_with("world of warcraft")) {
      return true;
    }
  }
  return false;
}

std::map<std::string, std::string> parseBuildInfo(std::string_view text) {
  std::string clean(text);
  std::erase(clean, '\r');
  auto lines = core::Split(clean, "\n");
  if (lines.size() < 2) return {};
  std::map<std::string, std::size_t> columns;
  auto header = core::Split(lines[0], "|");
  for (std::size_t i = 0; i < header.size(); ++i) {
    columns[header[i].substr(0, header[i].find('!'))] = i;
  }
  auto version = columns.find("Version");
  auto product = columns.find("Product");
  if (version == columns.end() || product == columns.end()) return {};
  const std::size_t vi = version->second;
  const std::size_t pi = product->second;
  std::map<std::string, std::string> out;
  for (std::size_t l = 1; l < lines.size(); ++l) {
    auto cells = core::Split(lines[l], "|");
    if (cells.size() > vi && cells.size() > pi) out[cells[pi]] = cells[vi];
  }
  return out;
}

std::map<std::string, std::string> readBuildInfo(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};  // a folder or a pipe in its place is no build info
  auto text = core::ReadFile(file);
  if (!text) return {};
  return parseBuildInfo(*text);
}

std::vector<fs::path> driveRoots() { return platform::DriveRoots(); }

std::vector<fs::path> registryPaths() {
  return platform::MachinePathValues({
      {"SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft", "InstallPath"},
      {"SOFTWARE\\Blizzard Entertainment\\World of Warcraft", "InstallPath"},
      {"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\World of Warcraft", "InstallLocation"},
  });
}

}  // namespace detail

std::string NormalizeRoot(std::string_view path) { return normalizeRoot(path, nullptr); }

std::vector<std::string> FindRoots(const std::vector<std::string>& candidates) {
  std::vector<std::string> roots;
  std::set<std::string> seen;
  Listings listings;
  auto consider = [&](std::string_view candidate) {
    std::string root = normalizeRoot(candidate, &listings);
    if (root.empty()) return;
    if (seen.insert(core::ToLowerUnicode(root)).second) roots.push_back(std::move(root));
  };

  for (const auto& c : candidates) {
    if (!c.empty()) consider(c);
  }
  for (const auto& p : detail::registryPaths()) consider(p.string());

  // The drives of every Wine prefix, and the home folder as well: a game kept under ~/Games
  // is found whether or not some unrelated prefix exists.
  std::vector<fs::path> bases = detail::driveRoots();
  if (fs::path home = platform::HomeDir(); !home.empty()) bases.push_back(home);
  bases.emplace_back("/Applications");
  for (const auto& base : bases) {
    for (const auto& folder : kUsualFolders) {
      fs::path p = listings.Child(base, folder[0]);
      if (folder[1]) p = listings.Child(p, folder[1]);
      consider(p.string());
    }
  }
  return roots;
}

std::vector<Install> Installs(std::string_view root) {
  if (root.empty()) return {};
  const fs::path r{std::string(root)};
  auto build = detail::readBuildInfo(platform::ChildFold(r, ".build.info"));

  // One listing of the root finds every client folder whatever the letter case of its name.
  std::map<std::string, std::vector<std::string>> by_name;  // table name -> names on disk
  std::error_code ec;
  for (fs::directory_iterator it(r, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (FlavorByDir(name)) by_name[core::ToLowerASCII(name)].push_back(name);
  }

  std::vector<Install> out;
  for (const auto& f : Flavors()) {
    for (const auto& c : f.Clients) {
      auto found = by_name.find(c.Dir);
      if (found == by_name.end()) continue;
      // The table's own spelling first, then the others in byte order.
      std::vector<std::string> names = found->second;
      std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return (a == c.Dir) != (b == c.Dir) ? a == c.Dir : a < b;
      });
      for (const auto& name : names) {
        fs::path dir = r / name;
        if (!isDirectory(dir)) continue;
        auto version = build.find(c.Product);
        if (version == build.end() && !detail::hasExecutable(dir)) break;
        fs::path addons = platform::ChildFold(platform::ChildFold(dir, "Interface"), "AddOns");
        out.push_back({.Flavor = f,
                       .Client = c.Dir,
                       .Root = std::string(root),
                       .Dir = dir.string(),
                       .AddOnsDir = addons.string(),
                       .Version = version == build.end() ? std::string() : version->second});
        break;
      }
    }
  }
  return out;
}

}  // namespace quorvane::wow
