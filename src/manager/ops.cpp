// Removing, linking, unlinking and ignoring installed addons, and the small rules shared by every
// operation that changes an AddOns folder.
#include <ctime>
#include <filesystem>
#include <set>

#include "core/crypto.h"
#include "core/json.h"
#include "core/strings.h"
#include "manager/manager.h"
#include "manager/ops.h"
#include "wow/scan.h"

namespace quorvane::manager {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBackupsKept = 20;

std::set<std::string> lower_set(const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const auto& n : names) out.insert(core::ToLowerASCII(n));
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const InstallResult& r) {
  j = nlohmann::ordered_json::object();
  j["name"] = r.Name;
  j["version"] = r.Version;
  j["folders"] = r.Folders;
  core::PutOmitEmpty(j, "backup", r.Backup);
  core::PutOmitEmpty(j, "note", r.Note);
}

std::string IncompatibleError::Text() const {
  std::vector<std::string> parts;
  for (const auto& r : Roots) {
    std::string p = r.Name;
    if (!r.Interfaces.empty()) {
      std::vector<std::string> nums;
      for (auto n : r.Interfaces) nums.push_back(std::to_string(n));
      p += " (Interface [" + core::Join(nums, " ") + "])";
    }
    parts.push_back(std::move(p));
  }
  return "в архиве нет версии для " + Flavor + ": " + core::Join(parts, ", ");
}

core::Error Incompatible(IncompatibleError e) {
  std::string text = e.Text();
  return core::Error::WithPayload(std::move(text), std::move(e));
}

std::string UnpackagedError::Text() const {
  return "в архиве исходный код аддона, а не собранный релиз: вместо версии и переводов в нём " + Marker;
}

core::Error Unpackaged(UnpackagedError e) {
  std::string text = e.Text();
  return core::Error::WithPayload(std::move(text), std::move(e));
}

std::string firstNonEmpty(const std::vector<std::string>& texts) {
  for (const auto& t : texts) {
    if (!core::TrimSpace(t).empty()) return t;
  }
  return {};
}

std::string safeLabel(const std::vector<std::string>& texts) {
  std::string s = firstNonEmpty(texts);
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      c = '_';
  }
  s = std::string(core::Trim(s, " ."));
  if (s.size() > 60) {
    s.resize(60);
    // A character cut in two by the limit is dropped whole.
    std::size_t lead = s.size() - 1;
    while (lead > 0 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    unsigned char c = static_cast<unsigned char>(s[lead]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (lead + len > s.size()) s.resize(lead);
    s = std::string(core::Trim(s, " ."));
  }
  return s.empty() ? "addon" : s;
}

std::string protectedText(const std::string& reason) {
  return reason == "git" ? "рабочая копия git" : "ссылка на другую папку";
}

std::string randomName() {
  auto r = core::RandomHex(6);
  if (r) return *r;
  // The random source does not fail on Linux; a time-based name still keeps names apart.
  return fmt::format("{:012x}", static_cast<unsigned long long>(std::time(nullptr)) & 0xffffffffffffULL);
}

void pruneBackups(const std::string& backup_dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(backup_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2) && !it->is_symlink(e2)) names.push_back(it->path().filename().string());
  }
  if (ec) return;
  std::sort(names.begin(), names.end());
  for (std::size_t i = 0; i + kBackupsKept < names.size(); ++i) fs::remove_all(fs::path(backup_dir) / names[i], ec);
}

Manager::WorkDirs Manager::workDirs(const wow::Install& install) {
  fs::path interface_dir = fs::path(install.AddOnsDir).parent_path();
  return {(interface_dir / "Quorvane-Staging").string(), (interface_dir / "Quorvane-Backup").string()};
}

std::string Manager::backupName(const std::string& label, bool removed) const {
  std::time_t t = static_cast<std::time_t>(core::UnixSeconds(clock_.Now()));
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  return std::string(stamp) + "_" + label + (removed ? "_removed" : "");
}

core::Result<std::string> Manager::BackupDir() {
  auto install = Current();
  if (!install) return install.error();
  return workDirs(*install).backup;
}

core::Result<Manager::Found> Manager::find(const core::Context& ctx, const std::string& key) {
  auto install = Current();
  if (!install) return install.error();
  auto grouped = groups(ctx, *install);
  if (!grouped) return grouped.error();
  std::string wanted = core::ToLowerASCII(key);
  for (std::size_t i = 0; i < grouped->groups.size(); ++i) {
    if (grouped->groups[i].key() == wanted) {
      Found f{std::move(*grouped), i, *install};
      return f;
    }
  }
  return core::Error::New("аддон не найден среди установленных");
}

core::Error Manager::moveFolder(const std::string& from, const std::string& to) {
  if (move_hook) return move_hook(from, to);
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return core::Error::New(ec.message());
  return {};
}

core::Result<std::string> Manager::Remove(const core::Context& ctx, const std::string& key) {
  auto found = find(ctx, key);
  if (!found) return found.error();
  const group& g = found->grouped.groups[found->index];
  if (std::string reason = g.protectedReason(); !reason.empty()) {
    return core::Error::New(g.folders.front()->Name + " — " + protectedText(reason) +
                            "; такие папки менеджер не трогает");
  }
  std::lock_guard op(opMu);
  const wow::Install& install = found->install;
  auto dirs = workDirs(install);
  fs::path backup = fs::path(dirs.backup) / backupName(safeLabel({g.folders.front()->Name}), true);
  std::error_code ec;
  fs::create_directories(backup, ec);
  if (ec) return core::Error::New("mkdir " + backup.string() + ": " + ec.message());

  std::vector<const wow::Folder*> moved;
  for (const auto* f : g.folders) {
    if (core::Error err = moveFolder(f->Path, (backup / f->Name).string())) {
      for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        (void)moveFolder((backup / (*it)->Name).string(), (*it)->Path);
      fs::remove(backup, ec);
      return core::Error::Wrap("не удалось убрать папку " + f->Name + " (возможно, файлы заняты игрой): ", err);
    }
    moved.push_back(f);
  }
  std::vector<std::string> names = g.names();
  auto gone = lower_set(names);
  std::string addon_key = g.key();
  core::Error err = Store->UpdateInstall(install.AddOnsDir, [&](config::InstallState& s) {
    dropFolders(s, gone);
    std::erase(s.Ignored, addon_key);
  });
  pruneBackups(dirs.backup);
  if (err) return err;
  return backup.string();
}

void Manager::dropFolders(config::InstallState& s, const std::set<std::string>& lower_names) {
  for (auto& p : s.Packages) {
    std::erase_if(p.Folders, [&](const std::string& f) { return lower_names.count(core::ToLowerASCII(f)) > 0; });
  }
  std::erase_if(s.Packages, [](const config::Package& p) { return p.Folders.empty(); });
}

core::Error Manager::Link(const core::Context& ctx, const std::string& key, const std::string& site,
                          const std::string& id) {
  auto found = find(ctx, key);
  if (!found) return found.error();
  const group& g = found->grouped.groups[found->index];
  if (!g.protectedReason().empty()) return core::Error::New("папки разработчика нельзя привязать к источнику");
  if (!adapter(site) || id.empty()) return core::Error::New("неизвестный источник");
  auto names = g.names();
  auto lower = lower_set(names);
  config::Package pkg;
  pkg.Source = site;
  pkg.ID = id;
  pkg.Name = g.folders.front()->TOC.Title;
  pkg.Folders = names;
  return Store->UpdateInstall(found->install.AddOnsDir, [&](config::InstallState& s) {
    dropFolders(s, lower);
    s.Packages.push_back(pkg);
  });
}

core::Error Manager::Unlink(const core::Context& ctx, const std::string& key) {
  auto found = find(ctx, key);
  if (!found) return found.error();
  const group& g = found->grouped.groups[found->index];
  if (!g.pkg) return {};
  return Store->UpdateInstall(found->install.AddOnsDir, [&](config::InstallState& s) {
    std::erase_if(s.Packages, [&](const config::Package& p) { return p.Source == g.pkg->Source && p.ID == g.pkg->ID; });
  });
}

core::Error Manager::SetIgnored(const core::Context& ctx, const std::string& key, bool ignored) {
  auto found = find(ctx, key);
  if (!found) return found.error();
  std::string k = found->grouped.groups[found->index].key();
  return Store->UpdateInstall(found->install.AddOnsDir, [&](config::InstallState& s) {
    std::erase(s.Ignored, k);
    if (ignored) s.Ignored.push_back(k);
  });
}

}  // namespace quorvane::manager
