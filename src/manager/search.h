// Search across sites: every usable site asked at once, the answers that describe the same addon
// merged into one item, installed ones marked, the items ranked for the query and the client.
// A query may also name one project directly (a page address, a repository, a project number).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "manager/clients.h"
#include "manager/fanout.h"
#include "manager/grouping.h"
#include "manager/releases.h"
#include "manager/sites.h"
#include "source/source.h"
#include "wow/detect.h"

namespace quorvane::manager {

// One addon as search and catalogue results show it: the records of every site that has it.
struct SearchItem {
  std::string Name{};
  std::string Summary{};
  std::string Author{};
  std::string Thumb{};
  std::int64_t Downloads = 0;
  std::int64_t Stars = 0;
  std::int64_t Likes = 0;
  core::Time Updated = core::ZeroTime();
  std::string Compat{};
  std::vector<source::Addon> Sources{};  // best first once filled
  std::string Installed{};               // key of the installed addon it is; left out of JSON when empty
  int score = 0;                         // relevance to the query; not written
};
void to_json(nlohmann::ordered_json& j, const SearchItem& i);

struct SearchResult {
  std::vector<SearchItem> Items;
  std::map<std::string, std::string> Errors;   // site id -> message
  std::vector<std::string> KeyErrors;          // sites whose failure was about the key
  std::map<std::string, std::string> Skipped;  // enabled sites that cannot be asked now -> why
  int Hidden = 0;                              // records left out as made for another client
};
void to_json(nlohmann::ordered_json& j, const SearchResult& r);

// Sorts the item's records best first (compatibility, then the user's site order; a site missing
// from it counts as position 0) and takes from them what the item shows, and whether it is
// installed.
void fill(SearchItem& item, const std::map<std::string, int>& priorities, const installedIndex& installed);

// Records of several sites merged by the name key of their names (a record without one stands
// alone under its site and id). Records made for another client are counted, not kept, unless
// `keep_incompatible`.
struct Merged {
  std::vector<SearchItem> items;
  int hidden = 0;
};
Merged mergeRecords(const std::vector<source::Addon>& records, bool keep_incompatible);

// Scores the (filled) items for the query, a mention of the client's edition counting too, sorts
// them best first and keeps the first kMaxItems.
inline constexpr std::size_t kMaxItems = 80;
void rank(std::vector<SearchItem>& items, std::string_view query, const wow::Flavor& flavor);

// Time limits of the site requests behind search, the catalogue and links.
struct FindLimits {
  std::chrono::milliseconds site{25'000};       // one site's answer to a search, a page, categories, a link
  std::chrono::milliseconds elsewhere{15'000};  // the same project looked for on the other sites
  std::chrono::milliseconds details{20'000};    // one description
  std::chrono::milliseconds grace{2'000};       // how long an answer is awaited past its limit
};

class Finder {
 public:
  Finder(const Sites& sites, Releases& releases, Grouping& grouping, Clients& clients, Background& bg,
         const FindLimits& limits)
      : sites_(sites), releases_(releases), grouping_(grouping), clients_(clients), bg_(bg), limits_(limits) {}

  core::Result<SearchResult> Search(const core::Context& ctx, const std::string& query, bool include_incompatible);

  // One project of CurseForge (by number, or by the slug of its page) or of WoWInterface (by
  // number); nothing for other sites or when the site has no such project.
  core::Result<std::vector<source::Addon>> directProject(const core::Context& ctx, const std::string& site,
                                                         const std::string& number, const std::string& slug,
                                                         const wow::Install& install);
  // A GitHub repository as one record made from its latest release.
  core::Result<std::vector<source::Addon>> directGitHub(const core::Context& ctx, const std::string& repo,
                                                        const wow::Install& install);
  // The projects of the same name on the other usable sites that are not among the results yet.
  std::vector<source::Addon> sameElsewhere(const core::Context& ctx, const std::vector<source::Addon>& results,
                                           const wow::Install& install, const source::Addon& record);

  const FindLimits& limits() const { return limits_; }

 private:
  const Sites& sites_;
  Releases& releases_;
  Grouping& grouping_;
  Clients& clients_;
  Background& bg_;
  const FindLimits limits_;
};

}  // namespace quorvane::manager
