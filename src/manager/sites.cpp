/*
 * Joins the fixed list of adapters with the settings in the store to tell which sites can be asked
 * and in what order. The settings are read anew for every View, which then answers from its own
 * copy, so later changes show only in the next one. Infos and usable are both built on such a
 * View.
 */
#include "manager/sites.h"

#include <algorithm>

#include "core/json.h"
#include "core/sites.h"

namespace quorvane::manager {

void to_json(nlohmann::ordered_json& j, const SourceInfo& s) {
  j = nlohmann::ordered_json::object();
  j["id"] = s.ID;
  j["name"] = s.Name;
  j["ready"] = s.Ready;
  core::PutOmitEmpty(j, "reason", s.Reason);
  j["enabled"] = s.Enabled;
  j["needsKey"] = s.NeedsKey;
  j["hasKey"] = s.HasKey;
}

Sites::Sites(std::shared_ptr<config::Store> store, Adapters adapters)
    : store_(std::move(store)), adapters_(std::move(adapters)) {}

std::shared_ptr<source::Source> Sites::adapter(const std::string& site) const {
  for (const auto& [id, a] : adapters_) {
    if (id == site) return a;
  }
  return nullptr;
}

std::string Sites::name(const std::string& site) const {
  auto a = adapter(site);
  return a ? a->Name() : site;
}

// Positions are noted before the adapter is looked up, so a site without one still takes its
// place: for a, b, c with no adapter for b, a is 0 and c is 2. If a site is listed twice, emplace
// keeps its first position.
Sites::View Sites::view() const {
  const config::Settings s = store_->Settings();
  View v;
  for (std::size_t i = 0; i < s.Sources.size(); ++i) {
    const std::string& id = s.Sources[i];
    v.prio_.emplace(id, static_cast<int>(i));
    auto a = adapter(id);
    if (!a) continue;
    SourceInfo info;
    info.ID = id;
    info.Name = a->Name();
    std::tie(info.Ready, info.Reason) = a->Ready();
    info.Enabled = std::find(s.Disabled.begin(), s.Disabled.end(), id) == s.Disabled.end();
    const core::Site* known = core::FindSite(id);
    // A site that FindSite does not know is shown as needing no key.
    info.NeedsKey = known && known->Key == core::KeyRule::Needed;
    v.infos_.push_back(std::move(info));
  }
  return v;
}

bool Sites::View::usable(const std::string& site) const {
  return std::any_of(infos_.begin(), infos_.end(),
                     [&](const SourceInfo& i) { return i.ID == site && i.Enabled && i.Ready; });
}

// The switch is checked before the adapter's reason, so a disabled site is reported as disabled
// even if it also lacks something else.
std::string Sites::View::why(const std::string& site) const {
  for (const auto& info : infos_) {
    if (info.ID != site) continue;
    if (!info.Enabled) return "отключён в настройках";
    if (!info.Reason.empty()) return info.Reason;
    break;
  }
  return "недоступен";
}

int Sites::View::position(const std::string& site) const {
  auto it = prio_.find(site);
  return it == prio_.end() ? 0 : it->second;
}

std::vector<SourceInfo> Sites::Infos() const {
  const View v = view();
  std::vector<SourceInfo> infos = v.infos();
  // Only whether a key exists leaves this function, not the key itself.
  for (auto& info : infos) info.HasKey = !store_->Key(info.ID).empty();
  return infos;
}

std::vector<std::shared_ptr<source::Source>> Sites::usable() const {
  std::vector<std::shared_ptr<source::Source>> out;
  const View v = view();
  for (const auto& info : v.infos()) {
    // The adapter cannot be null here, since a View lists only sites that have one.
    if (info.Enabled && info.Ready) out.push_back(adapter(info.ID));
  }
  return out;
}

}  // namespace quorvane::manager
