// The community catalogue of GitHub-hosted addons: a CSV file with one repository per line,
// the flavors its releases serve, and the same addon's project ids on other sites.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace quorvane::source {

struct ghCatalogueRow {
  std::string FullName{};  // "owner/repo" as the catalogue writes it
  std::string Name{};
  std::string URL{};
  std::string Description{};
  core::Time Updated = core::ZeroTime();  // when its latest release was published
  core::Time Seen = core::ZeroTime();     // when the catalogue last looked at the repository
  std::vector<std::string> Flavors{};
  std::map<std::string, std::string> SameAs{};  // "curseforge", "wago", "wowi" -> project id
};

struct ghCatalogue {
  std::vector<ghCatalogueRow> rows;
  core::Time loadedAt = core::ZeroTime();

  // The first row that names this project of another site, or null.
  const ghCatalogueRow* findSame(std::string_view site, std::string_view id) const;

  // The first row of a repository ("owner/repo" in any letter case), or null.
  const ghCatalogueRow* find(std::string_view full_name) const;

  // Filled by decodeCatalogue: (site, project id) -> the first row that names it.
  std::unordered_map<std::string, std::size_t> same;
  // Filled by decodeCatalogue: lower-cased full name -> its first row.
  std::unordered_map<std::string, std::size_t> repos;
};

// Reads the catalogue's CSV text: the header line names the columns (in any order; a missing
// column or a short line reads as empty), and every following record whose full name has the
// form of a repository becomes a row. Malformed CSV, or no record after the header, is an error.
core::Result<std::shared_ptr<ghCatalogue>> decodeCatalogue(std::string_view csv);

// "owner/repo": letters, digits, "_", "." and "-" on both sides of one "/", neither side "." or "..".
bool validRepoID(std::string_view id);

// Whether a catalogue's project id of another site can be a real one. The catalogue copies
// what addons' .toc files say, and some carry the packager's unfilled placeholders
// ("@project-id@") or words; those would tie unrelated addons together.
bool validSameID(std::string_view site, std::string_view id);

}  // namespace quorvane::source
