/*
 * Holds the table of game flavors and answers lookups against it. The table is built on the first
 * call of Flavors and is constant afterwards, so the folder lookup can hand out pointers into it.
 * Patch versions are first turned into interface numbers, the unit in which a flavor's range is
 * written.
 */
#include "wow/flavor.h"

#include <chrono>

#include "core/json.h"
#include "core/strings.h"
#include "wow/parse.h"

namespace quorvane::wow {

namespace {

std::vector<Flavor> buildTable() {
  using namespace std::chrono;
  const core::Time forever_since = time_point_cast<microseconds>(sys_days{year{2026} / June / 1});
  // Row order, then client order within a row, is the order in which Installs lists what it finds.
  // Folder names must be lower-case here, because Installs looks them up among lower-cased names
  // from the disk; product codes must match those in .build.info exactly, letter case included.
  std::vector<Flavor> t(5);
  t[0] = {.ID = "forever",
          .Name = "WoW Forever",
          .Clients = {{"_forever_", "wowf"}, {"_classic_beta_", "wow_classic_beta"}},
          .TOCSuffixes = {"Camelot", "Forever"},
          .IfaceMin = 16000,
          .IfaceMax = 19999,
          .CurseTypeID = 88568,
          .Wago = "forever",
          .ReleaseJSON = "forever",
          .Topics = {"wow-forever", "world-of-warcraft-forever"},
          .Hints = {"forever", "camelot"},
          .Since = forever_since};
  t[1] = {.ID = "retail",
          .Name = "Retail",
          .Clients = {{"_retail_", "wow"}, {"_ptr_", "wowt"}, {"_xptr_", "wowxptr"}, {"_beta_", "wow_beta"}},
          .TOCSuffixes = {"Mainline"},
          .IfaceMin = 60000,
          .IfaceMax = 999999,
          .CurseTypeID = 517,
          .Wago = "retail",
          .ReleaseJSON = "mainline",
          .Topics = {},
          .Hints = {"mainline", "retail"}};
  // The suffix "Classic" also stands in the classic_era and tbc rows, so a suffix match alone does
  // not single out one flavor.
  t[2] = {.ID = "mists",
          .Name = "Mists Classic",
          .Clients = {{"_classic_", "wow_classic"}, {"_classic_ptr_", "wow_classic_ptr"}},
          .TOCSuffixes = {"Mists", "Classic"},
          .IfaceMin = 50500,
          .IfaceMax = 59999,
          .CurseTypeID = 79434,
          .Wago = "mop",
          .ReleaseJSON = "mists",
          .Topics = {},
          .Hints = {"mists", "mop"}};
  t[3] = {.ID = "classic_era",
          .Name = "Classic Era",
          .Clients = {{"_classic_era_", "wow_classic_era"}},
          .TOCSuffixes = {"Vanilla", "Classic"},
          .IfaceMin = 11300,
          .IfaceMax = 15999,
          .CurseTypeID = 67408,
          .Wago = "classic",
          .ReleaseJSON = "classic",
          .Topics = {},
          .Hints = {"classic", "vanilla"}};
  t[4] = {.ID = "tbc",
          .Name = "TBC Anniversary",
          .Clients = {{"_anniversary_", "wow_anniversary"}},
          .TOCSuffixes = {"TBC", "BCC", "Classic"},
          .IfaceMin = 20500,
          .IfaceMax = 29999,
          .CurseTypeID = 73246,
          .Wago = "bc",
          .ReleaseJSON = "bcc",
          .Topics = {},
          .Hints = {"bcc", "tbc"}};
  return t;
}

}  // namespace

const std::vector<Flavor>& Flavors() {
  static const std::vector<Flavor> table = buildTable();
  return table;
}

bool Flavor::SupportsPatch(std::string_view version) const {
  // Text that does not parse as a version gives false. "1.15.7" becomes 11507, which lies within
  // classic_era's 11300 to 15999.
  auto n = PatchToInterface(version);
  return n && SupportsInterface(*n);
}

bool Flavor::HasSuffix(std::string_view suffix) const {
  for (const auto& s : TOCSuffixes) {
    if (core::EqualFoldASCII(s, suffix)) return true;
  }
  return false;
}

std::vector<std::string> Flavor::OtherHints() const {
  std::vector<std::string> out;
  for (const auto& f : Flavors()) {
    // Compared by ID rather than by address, so a copy of a row, such as the one an Install
    // carries, still leaves out its own hints.
    if (f.ID == ID) continue;
    out.insert(out.end(), f.Hints.begin(), f.Hints.end());
  }
  // These words are hints of no row in the table, so they are added for every flavor.
  for (const char* w : {"wrath", "wotlk", "cata", "titan"}) out.emplace_back(w);
  return out;
}

void to_json(nlohmann::ordered_json& j, const Flavor& f) {
  j = nlohmann::ordered_json::object();
  j["id"] = f.ID;
  j["name"] = f.Name;
}

std::optional<std::int64_t> PatchToInterface(std::string_view version) {
  auto parts = core::Split(core::TrimSpace(version), ".");
  if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
  std::int64_t n[3] = {0, 0, 0};
  for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
    auto v = detail::parseDecimal(parts[i]);
    if (!v || *v < 0) return std::nullopt;
    n[i] = *v;
  }
  // Numbers too large for the sum are no game version.
  std::int64_t major = 0, minor = 0, sum = 0;
  if (__builtin_mul_overflow(n[0], 10000, &major) || __builtin_mul_overflow(n[1], 100, &minor) ||
      __builtin_add_overflow(major, minor, &sum) || __builtin_add_overflow(sum, n[2], &sum)) {
    return std::nullopt;
  }
  return sum;
}

const Flavor* FlavorByDir(std::string_view name) {
  for (const auto& f : Flavors()) {
    for (const auto& c : f.Clients) {
      // The pointer leads into the static table, so callers must not free it.
      if (core::EqualFoldASCII(c.Dir, name)) return &f;
    }
  }
  return nullptr;
}

}  // namespace quorvane::wow
