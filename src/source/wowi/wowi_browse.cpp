// The catalogue of WoWInterface: categories with their counts and pages of the file list in the
// site's sort orders, all answered from memory.
#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "source/wowi/wowi.h"
#include "source/wowi/wowi_list.h"
#include "wow/flavor.h"

namespace quorvane::source {

// The pointer leads into cats and is valid only while this object lives and cats is not changed.
const wowiCategory* wowiCategories::find(std::string_view id) const {
  auto it = catByID.find(id);
  return it == catByID.end() ? nullptr : &cats[it->second];
}

// Searches from the last listed parent to the first and takes the nearest that is known and is not
// the category itself. For category "7" with parents "10", "20", "7", where "20" is unknown, the
// result is "10". Empty means there is no such parent; otherwise the view points into c.
std::string_view wowiCategories::parent(const wowiCategory& c) const {
  for (auto it = c.Parents.rbegin(); it != c.Parents.rend(); ++it) {
    if (*it != c.ID && find(*it)) return *it;
  }
  return {};
}

// Only an answer that does not parse or is no list is an error; list members that are not objects
// are skipped.
core::Result<std::shared_ptr<wowiCategories>> decodeCategories(std::string_view json) {
  auto doc = core::ParseJSON(json);
  if (!doc) return doc.error();
  if (!doc->is_array())
    return core::Error::New("json: cannot read " + std::string(doc->type_name()) + " as a list of categories");
  auto out = std::make_shared<wowiCategories>();
  for (const auto& item : *doc) {
    if (!item.is_object()) continue;
    out->cats.push_back({.ID = core::GetString(item, "UICATID"),
                         .Title = core::GetString(item, "UICATTitle"),
                         .Icon = core::GetString(item, "UICATICON"),
                         .Parents = core::GetStrings(item, "UICATParentIDs")});
  }
  // The keys point into the categories, so the map is built once they stay where they are.
  for (std::size_t i = 0; i < out->cats.size(); ++i) {
    // Categories without an id stay in the list but cannot be found by id. If an id occurs twice,
    // the later one is found.
    if (!out->cats[i].ID.empty()) out->catByID.insert_or_assign(out->cats[i].ID, i);
  }
  return out;
}

core::Error WoWInterface::loadCategories(const core::Context& ctx) {
  std::lock_guard lock(mu_);
  return loadCategoriesLocked(ctx);
}

// The caller must hold mu_. A failed reload returns its error but leaves the old categories in
// place, and snapshot goes on using them.
core::Error WoWInterface::loadCategoriesLocked(const core::Context& ctx) {
  if (cats_ && clock_.Now() - cats_->loadedAt < kCategoryAge) return {};
  std::shared_ptr<wowiCategories> cats;
  auto body =
      client_.Cached(ctx, core::GetEndpoints().WoWIAPI + "/categorylist.json", "wowi-categories.json", kCategoryAge,
                     [&](std::string_view text) -> core::Error {
                       auto decoded = decodeCategories(text);
                       if (!decoded) {
                         return core::Error::Wrap("WoWInterface вернул непонятный список категорий: ", decoded.error());
                       }
                       cats = std::move(*decoded);
                       return {};
                     });
  if (!body) return body.error();
  // The time is set before cats_ is published, because readers share the object without the lock
  // afterwards.
  cats->loadedAt = clock_.Now();
  cats_ = std::move(cats);
  return {};
}

std::vector<std::string> WoWInterface::Sorts() const { return {"popular", "trending", "liked", "new", "updated"}; }

// Counts the addons that suit the flavor, drops the categories left without any and sorts the rest
// by name. Without category data the result is an empty list, not an error.
core::Result<std::vector<Category>> WoWInterface::Categories(const core::Context& ctx, const wow::Flavor& flavor) {
  auto snap = snapshot(ctx);
  if (!snap) return snap.error();
  std::vector<Category> out;
  if (!snap->cats || snap->cats->cats.empty()) return out;
  const wowiList& l = *snap->list;
  const wowiCategories& cats = *snap->cats;

  // The keys are views into the list and the categories, which snap keeps alive to the end of the
  // method.
  std::unordered_map<std::string_view, std::int64_t> count;
  for (const wowiEntry& e : l.entries) {
    if (compatVerdict(l, e, flavor) == "no") continue;
    ++count[e.CatID];
    if (const wowiCategory* c = cats.find(e.CatID)) {
      for (const std::string& p : c->Parents) {
        // An addon counts for its own category and for the parents. A category that lists itself
        // as a parent is skipped here, or its addons would be counted twice.
        if (p != c->ID) ++count[p];
      }
    }
  }
  for (const wowiCategory& c : cats.cats) {
    auto it = count.find(c.ID);
    if (it == count.end() || it->second <= 0) continue;
    out.push_back(
        {.ID = c.ID, .Name = c.Title, .Parent = std::string(cats.parent(c)), .Icon = c.Icon, .Count = it->second});
  }
  // Names are lowered once, not in every comparison. The pairs carry the old positions, so each
  // category is moved just once at the end; equal names keep the site's order.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(core::ToLowerUnicode(out[i].Name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Category> sorted;
  sorted.reserve(out.size());
  for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
  return sorted;
}

core::Result<BrowsePage> WoWInterface::Browse(const core::Context& ctx, const BrowseQuery& query,
                                              const wow::Flavor& flavor) {
  auto snap = snapshot(ctx);
  if (!snap) return snap.error();
  const wowiList& l = *snap->list;
  const wowiCategories* cats = snap->cats.get();

  auto inCategory = [&](const wowiEntry& e) {
    // Choosing a parent category also brings in the addons of its children. When the categories
    // could not be loaded, only an addon's own category id can match.
    if (query.Category.empty() || e.CatID == query.Category) return true;
    const wowiCategory* c = cats ? cats->find(e.CatID) : nullptr;
    return c && std::find(c->Parents.begin(), c->Parents.end(), query.Category) != c->Parents.end();
  };
  // A pointer to the member to sort by, so one comparison serves every order. "popular" and any
  // unknown name keep the total downloads.
  std::int64_t wowiEntry::*key = &wowiEntry::DownloadTotal;
  if (query.Sort == "new") {
    key = &wowiEntry::num;
  } else if (query.Sort == "liked") {
    key = &wowiEntry::Favorites;
  } else if (query.Sort == "updated") {
    key = &wowiEntry::Date;
  } else if (query.Sort == "trending") {
    key = &wowiEntry::DownloadMonthly;
  }

  // Holds pointers instead of copies; the list they lead into is kept by snap and does not change.
  std::vector<const wowiEntry*> kept;
  for (const wowiEntry& e : l.entries) {
    if (!inCategory(e)) continue;
    if (!query.All && compatVerdict(l, e, flavor) == "no") continue;
    kept.push_back(&e);
  }
  // Largest value first, which puts the latest dates and highest numbers on top. Equal values go
  // to the addon with more downloads in total, then to list order.
  std::stable_sort(kept.begin(), kept.end(), [key](const wowiEntry* a, const wowiEntry* b) {
    if (a->*key != b->*key) return a->*key > b->*key;
    return a->DownloadTotal > b->DownloadTotal;
  });

  BrowsePage page;
  // Pages count from 0, and the product is formed in 64 bits so that a huge page number cannot
  // overflow. With 95 addons, page 1 covers 40 to 79 and has more after it; page 2 starts at 80,
  // ends at 95 and is the last.
  const std::int64_t start = static_cast<std::int64_t>(query.Page) * kPageSize;
  const auto size = static_cast<std::int64_t>(kept.size());
  // A negative page or one past the end gives an empty page rather than an error.
  if (start < 0 || start >= size) return page;
  const std::int64_t end = std::min(size, start + kPageSize);
  for (std::int64_t i = start; i < end; ++i) page.Addons.push_back(addon(l, *kept[i], flavor));
  page.More = end < size;
  return page;
}

}  // namespace quorvane::source
