// The five addon sites as the whole program knows them: their ids (used in settings, records,
// routes, links and the page), display names and key rules. One table, read everywhere.
#pragma once

#include <array>
#include <string_view>

namespace quorvane::core {

enum class KeyRule {
  None,      // the site takes no key
  Needed,    // nothing is asked without the user's own key
  Accepted,  // works without a key; a key raises its limits
};

struct Site {
  std::string_view ID;
  std::string_view Name;
  KeyRule Key;
};

// In the order the manager builds its adapters.
inline constexpr std::array<Site, 5> kSites{{
    {"curseforge", "CurseForge", KeyRule::Needed},
    {"wago", "Wago Addons", KeyRule::Needed},
    {"wowi", "WoWInterface", KeyRule::None},
    {"tukui", "Tukui", KeyRule::None},
    {"github", "GitHub", KeyRule::Accepted},
}};

// The order of a fresh settings file (the user's priority until changed).
inline constexpr std::array<std::string_view, 5> kDefaultSiteOrder{"curseforge", "wago", "tukui", "github", "wowi"};

// The site of an id, or null.
constexpr const Site* FindSite(std::string_view id) {
  for (const Site& s : kSites) {
    if (s.ID == id) return &s;
  }
  return nullptr;
}

}  // namespace quorvane::core
