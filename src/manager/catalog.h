// The catalogue: the sites that can be browsed, their categories (several sites' merged through a
// fixed table of corresponding categories), pages of one or several sites interleaved into one
// list with a cursor that remembers how far each site was read, and the descriptions of addons.
// Pages and descriptions are kept for a while; a site's failure is shown beside the results.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "manager/clients.h"
#include "manager/fanout.h"
#include "manager/grouping.h"
#include "manager/search.h"
#include "manager/sites.h"
#include "source/source.h"

namespace quorvane::manager {

// One site with a catalogue.
struct CatalogInfo {
  std::string ID;
  std::string Name;
  bool Ready = false;
  std::string Reason;
  std::vector<std::string> Sorts;
};
void to_json(nlohmann::ordered_json& j, const CatalogInfo& c);

// A failure shown beside results. Its fields are written at the level of the record holding it.
struct Trouble {
  std::string Error;
  bool Key = false;  // the failure concerns the site key
};
void to_json(nlohmann::ordered_json& j, const Trouble& t);
// Writes "error" and "key" into j (each left out when empty).
void putTrouble(nlohmann::ordered_json& j, const Trouble& t);
// A site's failure in the words the page shows.
Trouble trouble(const core::Error& err);

struct CategoryResult {
  std::string Source;  // the site ids asked, joined with ","
  std::vector<source::Category> Categories;
  std::map<std::string, Trouble> Sites;  // left out of JSON when empty
  Trouble trouble;
};
void to_json(nlohmann::ordered_json& j, const CategoryResult& r);

struct BrowseResult {
  std::string Source;
  std::vector<SearchItem> Items;
  bool More = false;
  std::string Cursor;                    // left out of JSON when empty
  std::map<std::string, Trouble> Sites;  // left out of JSON when empty
  Trouble trouble;
};
void to_json(nlohmann::ordered_json& j, const BrowseResult& r);

// The fixed table of corresponding categories: each row maps site ids to that site's category id.
const std::vector<std::map<std::string, std::string>>& crossSiteTable();
// The categories of several sites (answers by site id, asked in `ids` order) as one list: rows of
// the table become one category with the id "site:id+site:id", the rest stand alone as "site:id".
std::vector<source::Category> mergeCategories(const std::vector<std::string>& ids,
                                              const std::map<std::string, std::vector<source::Category>>& answers);
// Which category each chosen site browses for a category text; a site left out is not browsed.
std::map<std::string, std::string> categoryIDs(const std::vector<std::string>& ids, std::string_view category);
// "site:position,site:position" -> position by site id; parts of another form are ignored.
std::map<std::string, std::int64_t> parseCursor(std::string_view cursor);

class Catalog {
 public:
  Catalog(const Sites& sites, Grouping& grouping, Clients& clients, Background& bg, const core::Clock& clock,
          const FindLimits& limits)
      : sites_(sites), grouping_(grouping), clients_(clients), bg_(bg), clock_(clock), limits_(limits) {}

  std::vector<CatalogInfo> Catalogs() const;
  core::Result<CategoryResult> Categories(const core::Context& ctx, const std::string& sites);
  core::Result<BrowseResult> Browse(const core::Context& ctx, const std::string& sites, const std::string& sort,
                                    const std::string& category, const std::string& cursor, bool all);
  core::Result<source::Details> Details(const core::Context& ctx, const std::string& site, const std::string& id);

  // A catalogue page, from the cache when it is younger than five minutes.
  struct Page {
    std::vector<source::Addon> items;
    bool more = false;
  };
  core::Result<Page> browsePage(const core::Context& ctx, const std::string& site, source::Browser& b,
                                const source::BrowseQuery& q, const wow::Flavor& flavor);

  // The chosen sites' catalogues, in the order named, repeated and empty names left out.
  struct Chosen {
    std::vector<std::string> ids;
    std::map<std::string, std::shared_ptr<source::Browser>> browsers;
  };
  core::Result<Chosen> browsers(const std::string& sites) const;
  core::Result<std::shared_ptr<source::Browser>> browser(const std::string& site) const;

 private:
  struct feed;
  void fetch(const core::Context& ctx, feed& f, const source::BrowseQuery& base, const wow::Flavor& flavor,
             std::chrono::steady_clock::time_point deadline);

  const Sites& sites_;
  Grouping& grouping_;
  Clients& clients_;
  Background& bg_;
  const core::Clock& clock_;
  const FindLimits limits_;

  struct cachedPage {
    Page page;
    core::Time at;
  };
  std::mutex browseMu_;
  std::map<std::string, cachedPage> browseCache_;
  struct detailsEntry {
    source::Details d;
    core::Time at;
  };
  std::mutex detailsMu_;
  std::map<std::string, detailsEntry> details_;
};

}  // namespace quorvane::manager
