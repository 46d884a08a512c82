// The catalogue of CurseForge: pages of the site's search in its sort orders, and its categories
// (kept for 12 hours, and only as long as the key they were fetched with is the key).
#include <string>

#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"
#include "source/curseforge/curseforge.h"
#include "source/curseforge/curseforge_decode.h"
#include "source/curseforge/curseforge_internal.h"
#include "wow/flavor.h"

namespace quorvane::source {

namespace {

// The site's sort field of one of our sort names.
std::string cfSortField(const std::string& sort) {
  if (sort == "trending") return "2";
  if (sort == "updated") return "3";
  if (sort == "new") return "11";
  if (sort == "liked") return "12";
  return "6";  // total downloads: "popular" and anything unknown
}

}  // namespace

std::vector<std::string> CurseForge::Sorts() const { return {"popular", "trending", "new", "updated"}; }

core::Result<BrowsePage> CurseForge::Browse(const core::Context& ctx, const BrowseQuery& query,
                                            const wow::Flavor& flavor) {
  auto h = headers();
  if (!h) return core::Error::Of(ErrNeedKey);
  const std::int64_t first = static_cast<std::int64_t>(query.Page) * kPageSize;
  if (first < 0 || first + kPageSize > kSearchDepth) return BrowsePage{};

  core::Query params;
  params.Add("gameId", "1");
  if (!query.All) params.Add("gameVersionTypeId", std::to_string(flavor.CurseTypeID));
  if (!query.Category.empty()) {
    auto category = cf::parseID(query.Category);
    if (!category) return core::Error::New("неверная категория CurseForge: " + core::Quote(query.Category));
    params.Add("categoryId", std::to_string(*category));
  }
  params.Add("sortField", cfSortField(query.Sort));
  params.Add("sortOrder", "desc");
  params.Add("pageSize", std::to_string(kPageSize));
  params.Add("index", std::to_string(first));

  auto page = search(ctx, *h, params);
  if (!page) return page.error();
  BrowsePage out;
  out.Addons.reserve(page->mods.size());
  for (const cfMod& mod : page->mods) out.Addons.push_back(addon(mod, flavor));
  out.More =
      page->returned == kPageSize && page->totalCount > first + kPageSize && first + 2 * kPageSize <= kSearchDepth;
  return out;
}

core::Result<std::vector<Category>> CurseForge::Categories(const core::Context& ctx, const wow::Flavor& /*flavor*/) {
  auto h = headers();
  if (!h) return core::Error::Of(ErrNeedKey);
  const std::string key = h->Get("x-api-key");
  std::lock_guard lock(catMu);
  if (cats && catsWith == key && clock_.Now() - catsAt < kCategoryAge) return *cats;

  nlohmann::json answer;
  if (core::Error err = getJSON(ctx, *h, "/categories?gameId=1", answer)) return cf::cfFail(err, false);
  auto raw = decodeCategories(answer);
  if (!raw) return cf::notUnderstood(raw.error());
  cats = categories(*raw);
  catsAt = clock_.Now();
  catsWith = key;
  return *cats;
}

}  // namespace quorvane::source
