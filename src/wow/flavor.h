// The editions of the game that the program serves, and their fixed facts.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace quorvane::wow {

// One client folder of a flavor.
struct Client {
  std::string Dir{};      // folder name directly under the game root, such as "_retail_"
  std::string Product{};  // product code in the root's .build.info
};

struct Flavor {
  std::string ID{};
  std::string Name{};
  std::vector<Client> Clients{};           // in order
  std::vector<std::string> TOCSuffixes{};  // flavored .toc files this flavor reads (case ignored)
  std::int64_t IfaceMin = 0;               // accepted interface numbers, inclusive
  std::int64_t IfaceMax = 0;
  std::int64_t CurseTypeID = 0;
  std::string Wago{};
  std::string ReleaseJSON{};
  std::vector<std::string> Topics{};
  std::vector<std::string> Hints{};     // lower-case words that point to this flavor
  core::Time Since = core::ZeroTime();  // files last updated before this do not suit the flavor

  bool SupportsInterface(std::int64_t n) const { return IfaceMin <= n && n <= IfaceMax; }
  bool SupportsPatch(std::string_view version) const;
  bool HasSuffix(std::string_view suffix) const;
  // The hints of every other flavor, then the editions that have no flavor of their own.
  std::vector<std::string> OtherHints() const;
};
// Written as {"id", "name"} only.
void to_json(nlohmann::ordered_json& j, const Flavor& f);

// The flavor table, in the order of every search through it.
const std::vector<Flavor>& Flavors();

// "11.0.5" -> 110005: two to four dot-separated parts, the first three decimal and not negative
// (a fourth is ignored); major * 10000 + minor * 100 + patch.
std::optional<std::int64_t> PatchToInterface(std::string_view version);

// The first flavor with a client folder of this name (case ignored), or null.
const Flavor* FlavorByDir(std::string_view name);

}  // namespace quorvane::wow
