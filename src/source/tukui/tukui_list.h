// The Tukui addon list in memory: every package of the site with an index by installed folder,
// decoded from the site's one JSON list. A decoded list is never changed: the adapter publishes
// it whole and readers keep it alive through their own reference.
//
// Internal to the adapter; its tests and fuzz target use it too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "source/source.h"

namespace quorvane::wow {
struct Flavor;
}

namespace quorvane::source {

// One package of the list.
struct tukuiAddon {
  std::int64_t ID = 0;
  bool HasID = false;  // the site gave a numeric id
  std::string Slug{};  // the project id everywhere in the program
  std::string Author{};
  std::string Name{};
  std::string URL{};  // download address of the current archive
  std::string Version{};
  std::vector<std::string> Patch{};  // game versions the package supports, "11.0.5"
  std::string LastUpdate{};          // "2026-11-03"
  std::string WebURL{};
  std::string SmallDesc{};
  std::string Desc{};  // HTML or Markdown
  std::string Screenshot{};
  std::string LogoSquare{};
  std::vector<std::string> Directories{};

  bool supports(const wow::Flavor& flavor) const;
  // LastUpdate at midnight UTC; the zero time when it is no date.
  core::Time updated() const;
};

struct tukuiList {
  std::vector<tukuiAddon> entries;  // in the site's order; every one has a slug
  // Lower-cased folder name -> the entries that install it, in list order.
  std::unordered_map<std::string, std::vector<std::uint32_t>> byDir;

  // The first entry whose slug equals id ignoring case, or whose numeric id written in decimal
  // equals id exactly; null when there is none.
  const tukuiAddon* find(std::string_view id) const;
};

// Decodes the site's list. The answer must be a JSON list; a member that is not an object, or
// has no slug, is passed over, and a field of another type reads as empty.
core::Result<std::shared_ptr<tukuiList>> decodeTukuiList(std::string_view json);

// Lower-cased folder name as the folder index keys it.
std::string tukuiFolderKey(std::string_view name);

// The package as a search result for a flavor: "yes" when it supports the flavor, else "no"
// with the versions it does support.
Addon addon(const tukuiAddon& e, const wow::Flavor& flavor);

}  // namespace quorvane::source
