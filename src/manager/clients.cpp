/*
 * Finds the game installs and decides which one is being managed. Current searches the disk on
 * each call, has choose pick by the settings, and keeps the pick in last_ under lastMu_. That pick
 * outlives a search that misses its folder, until Forget clears it.
 */
#include "manager/clients.h"

#include <algorithm>
#include <filesystem>

#include "core/strings.h"

namespace quorvane::manager {

namespace {
bool same_dir(const std::string& a, const std::string& b) { return core::ToLowerUnicode(a) == core::ToLowerUnicode(b); }
}  // namespace

std::vector<wow::Install> Clients::Installs() const {
  const config::Settings s = store_->Settings();
  std::vector<std::string> roots;
  std::string root = wow::NormalizeRoot(s.WoWRoot);
  // The configured folder counts only when it holds an install; otherwise the roots that discovery
  // finds are searched.
  if (!s.WoWRoot.empty() && !root.empty() && !wow::Installs(root).empty()) {
    roots.push_back(root);
  } else {
    roots = wow::FindRoots();
  }
  std::vector<wow::Install> out;
  for (const auto& r : roots) {
    for (auto& inst : wow::Installs(r)) {
      // Two roots can lead to the same folder; the first one found is kept.
      bool seen = std::any_of(out.begin(), out.end(), [&](const wow::Install& o) { return same_dir(o.Dir, inst.Dir); });
      if (!seen) out.push_back(std::move(inst));
    }
  }
  return out;
}

std::optional<wow::Install> Clients::choose(const std::vector<wow::Install>& installs, std::string_view client) {
  if (installs.empty()) return std::nullopt;
  if (!client.empty()) {
    // A named client that is absent falls through to the defaults below.
    for (const auto& i : installs) {
      if (core::EqualFoldASCII(i.Client, client)) return i;
    }
  }
  for (const auto& i : installs) {
    if (i.Flavor.ID == "forever") return i;
  }
  return installs.front();
}

core::Result<wow::Install> Clients::Current() {
  auto installs = Installs();
  const std::string wanted = store_->Settings().Client;
  auto chosen = choose(installs, wanted);
  std::lock_guard lock(lastMu_);
  // The remembered install is considered only while the settings name no client or the same one.
  if (last_ && (wanted.empty() || core::EqualFoldASCII(wanted, last_->Client))) {
    bool found_again = std::any_of(installs.begin(), installs.end(),
                                   [&](const wow::Install& i) { return same_dir(i.Dir, last_->Dir); });
    std::error_code ec;
    if (!found_again && std::filesystem::is_directory(last_->AddOnsDir, ec)) return *last_;
  }
  if (chosen) {
    last_ = chosen;
    return *chosen;
  }
  return core::Error::Of(ErrNoClient);
}

void Clients::Forget() {
  std::lock_guard lock(lastMu_);
  last_.reset();
}

}  // namespace quorvane::manager
