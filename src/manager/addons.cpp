// Removing, linking, unlinking and ignoring installed addons.
#include <filesystem>
#include <set>

#include "manager/manager.h"
#include "wow/names.h"

namespace quorvane::manager {

namespace {

// Names that fold to one key collapse into one entry. The keys come from the same FolderKey that
// find applies to its argument, so both compare folders alike.
std::set<std::string> folderKeys(const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const auto& n : names) out.insert(wow::FolderKey(n));
  return out;
}

// Expects a group with at least one folder, since front() names the addon; Remove calls it once
// protectedReason() is known to be non-empty.
core::Error protectedError(const group& g) {
  return core::Error::New(g.folders.front()->Name + " — " + protectedText(g.protectedReason()) +
                          "; такие папки менеджер не трогает");
}

}  // namespace

// Groups the installed folders afresh and compares each group's key with the folded argument.
// Found takes over the whole grouping plus an index, so a group reference taken from it stays
// valid as long as the Found does. No match is an error, not an empty result.
core::Result<Manager::Found> Manager::find(const core::Context& ctx, const std::string& key) {
  auto install = Current();
  if (!install) return install.error();
  auto grouped = grouping_.groups(ctx, *install, sites_.view());
  if (!grouped) return grouped.error();
  const std::string wanted = wow::FolderKey(key);
  for (std::size_t i = 0; i < grouped->groups.size(); ++i) {
    if (grouped->groups[i].key() == wanted) return Found{std::move(*grouped), i, *install};
  }
  return core::Error::New("аддон не найден среди установленных");
}

core::Result<std::string> Manager::Remove(const core::Context& ctx, const std::string& key) {
  auto found = find(ctx, key);
  if (!found) return found.error();
  const group& g = found->addon();
  if (!g.protectedReason().empty()) return protectedError(g);
  std::lock_guard op(opMu_);
  const std::vector<std::string> names = g.names();
  const std::set<std::string> gone = folderKeys(names);
  const std::string addon_key = g.key();
  Change change;
  change.install = found->install;
  change.away = names;
  change.label = safeLabel({g.folders.front()->Name});
  change.removal = true;
  change.awayFails = "не удалось убрать папку ";
  // The callback captures gone and addon_key by reference, so it has to run before Remove returns.
  // The ignore mark goes along with the folder records; left behind, it would hit a later install
  // with the same key.
  change.record = [&](config::InstallState& s) {
    dropFolders(s, gone);
    std::erase(s.Ignored, addon_key);
  };
  return transactions_.Apply(change);
}

core::Error Manager::Link(const core::Context& ctx, const std::string& key, const std::string& site,
                          const std::string& id) {
  auto found = find(ctx, key);
  if (!found) return found.error();
  const group& g = found->addon();
  if (!g.protectedReason().empty()) return core::Error::New("папки разработчика нельзя привязать к источнику");
  if (!sites_.adapter(site) || id.empty()) return core::Error::New("неизвестный источник");
  const std::vector<std::string> names = g.names();
  const std::set<std::string> keys = folderKeys(names);
  config::Package pkg;
  pkg.Source = site;
  pkg.ID = id;
  pkg.Name = g.folders.front()->TOC.Title;
  pkg.Folders = names;
  // dropFolders comes first: in the reverse order it would see the record just added, which lists
  // these very folders.
  return Store->UpdateInstall(found->install.AddOnsDir, [&](config::InstallState& s) {
    dropFolders(s, keys);
    s.Packages.push_back(pkg);
  });
}

core::Error Manager::Unlink(const core::Context& ctx, const std::string& key) {
  auto found = find(ctx, key);
  if (!found) return found.error();
  const group& g = found->addon();
  // An addon without a package record is already unlinked, so this is success and the state is not
  // written.
  if (!g.pkg) return {};
  return Store->UpdateInstall(found->install.AddOnsDir, [&](config::InstallState& s) {
    std::erase_if(s.Packages, [&](const config::Package& p) { return p.Source == g.pkg->Source && p.ID == g.pkg->ID; });
  });
}

core::Error Manager::SetIgnored(const core::Context& ctx, const std::string& key, bool ignored) {
  auto found = find(ctx, key);
  if (!found) return found.error();
  const std::string k = found->addon().key();
  return Store->UpdateInstall(found->install.AddOnsDir, [&](config::InstallState& s) {
    // Erasing before adding keeps a single entry: ignoring the same addon twice still leaves one k
    // in the list, and un-ignoring an addon that was not ignored changes nothing.
    std::erase(s.Ignored, k);
    if (ignored) s.Ignored.push_back(k);
  });
}

}  // namespace quorvane::manager
