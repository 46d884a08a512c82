/*
 * Reads the catalogue's CSV into rows and builds two lookup maps beside them, one by repository
 * and one by project id on another site. The header line decides where each column is found; each
 * later record is checked, copied into a row and entered in the maps by its position. Look-ups
 * then go from a normalized key to that position, so rows must not be reordered or removed once
 * the maps are filled. The two validity checks decide which repositories and foreign ids get in at
 * all.
 */
#include "source/github/catalogue.h"

#include <algorithm>
#include <array>

#include "core/strings.h"
#include "source/github/csv.h"

namespace quorvane::source {

namespace {

bool repoChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

// The line break keeps the two parts apart, so "ab" with "c" and "a" with "bc" give different
// keys; ids that pass validSameID cannot contain one. Filling and look-up must both build their
// keys here.
std::string sameKey(std::string_view site, std::string_view id) {
  std::string k;
  k.reserve(site.size() + 1 + id.size());
  k.append(site);
  k += '\n';
  k.append(id);
  return k;
}

// The columns the adapter reads, in the order of `cols` below.
enum Col : std::size_t { kFullName, kName, kURL, kDescription, kUpdated, kSeen, kFlavors, kCurse, kWago, kWoWI, kCols };
// Must stay in the order of Col, since decodeCatalogue uses one index for both.
constexpr std::array<std::string_view, kCols> kColumnNames = {"full_name",    "name",      "url",     "description",
                                                              "last_updated", "last_seen", "flavors", "curse_id",
                                                              "wago_id",      "wowi_id"};
// Larger than any field count, so the single bounds check in decodeCatalogue's col covers a
// missing column as well as a short line.
constexpr std::size_t kMissing = static_cast<std::size_t>(-1);

// Blank parts are dropped: "a, ,b" gives "a" and "b", and an empty text gives no flavors. Without
// a further comma, substr takes the whole rest.
std::vector<std::string> splitFlavors(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view part = core::TrimSpace(text.substr(0, comma));
    if (!part.empty()) out.emplace_back(part);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

// The first slash splits the id; a second one fails, as repoChar does not accept it, so "a/b/c" is
// refused.
bool validRepoID(std::string_view id) {
  const std::size_t slash = id.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == id.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i != slash && !repoChar(id[i])) return false;
  }
  // "." and ".." would climb out of the repository in every address built from the id.
  auto dots = [](std::string_view part) { return part == "." || part == ".."; };
  return !dots(id.substr(0, slash)) && !dots(id.substr(slash + 1));
}

bool validSameID(std::string_view site, std::string_view id) {
  if (id.empty() || id == "0") return false;
  // At most nine digits, so the number fits a signed 32-bit integer. Text made of zeros alone,
  // such as "000", is no project either.
  if (site == "curseforge" || site == "wowi") {
    // Project numbers, as links and look-ups take them.
    return id.size() <= 9 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           id.find_first_not_of('0') != std::string_view::npos;
  }
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The id is compared exactly, letter case included. The pointer leads into rows and is valid only
// while rows is unchanged.
const ghCatalogueRow* ghCatalogue::findSame(std::string_view site, std::string_view id) const {
  if (id.empty()) return nullptr;
  auto it = same.find(sameKey(site, id));
  return it == same.end() ? nullptr : &rows[it->second];
}

const ghCatalogueRow* ghCatalogue::find(std::string_view full_name) const {
  auto it = repos.find(core::ToLowerASCII(full_name));
  return it == repos.end() ? nullptr : &rows[it->second];
}

core::Result<std::shared_ptr<ghCatalogue>> decodeCatalogue(std::string_view csv) {
  CSVReader reader(csv);
  std::vector<std::string_view> fields;
  auto got = reader.Next(fields);
  if (!got) return got.error();
  if (!*got) return core::Error::New("в каталоге нет ни одной строки");

  std::array<std::size_t, kCols> cols;
  cols.fill(kMissing);
  // Unknown columns are ignored, and of a repeated name the last one counts. The names must be
  // compared before the next call to Next, which clears the fields.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t c = 0; c < kCols; ++c) {
      if (fields[i] == kColumnNames[c]) cols[c] = i;
    }
  }

  // Without the repository column this is no catalogue (a web page in its place, say).
  if (cols[kFullName] == kMissing) return core::Error::New("в каталоге нет столбца full_name");

  auto out = std::make_shared<ghCatalogue>();
  std::size_t records = 0;
  while (true) {
    got = reader.Next(fields);
    if (!got) return got.error();
    if (!*got) break;
    // Counted before validation: a file whose records are all refused gives an empty catalogue,
    // while a header with nothing after it is an error.
    ++records;
    auto col = [&](Col c) -> std::string_view {
      return cols[c] < fields.size() ? fields[cols[c]] : std::string_view();
    };
    const std::string_view full = col(kFullName);
    if (!validRepoID(full)) continue;
    // The fields are views that may point into the reader's buffer, which Next reuses, so the row
    // takes copies.
    ghCatalogueRow row;
    row.FullName = full;
    row.Name = col(kName);
    row.URL = col(kURL);
    row.Description = col(kDescription);
    // A time that cannot be parsed leaves the zero time and does not cost the row.
    if (auto t = core::ParseRFC3339(col(kUpdated))) row.Updated = *t;
    if (auto t = core::ParseRFC3339(col(kSeen))) row.Seen = *t;
    row.Flavors = splitFlavors(col(kFlavors));
    const std::pair<Col, const char*> sites[] = {{kCurse, "curseforge"}, {kWago, "wago"}, {kWoWI, "wowi"}};
    for (const auto& [c, site] : sites) {
      const std::string_view id = core::TrimSpace(col(c));
      if (validSameID(site, id)) row.SameAs.emplace(site, id);
    }
    // rows.size() is the position this row is about to take, so both maps must be filled before
    // push_back. emplace leaves an existing key alone, which makes the first row win over later
    // duplicates.
    for (const auto& [site, id] : row.SameAs) out->same.emplace(sameKey(site, id), out->rows.size());
    out->repos.emplace(core::ToLowerASCII(row.FullName), out->rows.size());
    out->rows.push_back(std::move(row));
  }
  if (records == 0) return core::Error::New("в каталоге нет ни одной строки");
  return out;
}

}  // namespace quorvane::source
