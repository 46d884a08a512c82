// A site adapter for tests of search, the catalogue and links: answers searches, pages,
// categories, descriptions and look-ups from tables, can be slow, fail or hang, and counts what
// it was asked.
#pragma once

#include <future>

#include "manager/table_site.h"

namespace quorvane::testkit {

class TableCatalogSite : public TableSite,
                         public source::Browser,
                         public source::Describer,
                         public source::ProjectLookup,
                         public source::SlugResolver {
 public:
  using TableSite::TableSite;
  ~TableCatalogSite() override { Release(); }

  // ---- Search: every record of `found`, whatever the query ----
  core::Result<std::vector<source::Addon>> Search(const core::Context& ctx, const std::string& query,
                                                  const wow::Flavor&) override {
    {
      std::lock_guard lock(mu);
      queries.push_back(query);
    }
    if (before) before();
    if (core::Error err = behave(ctx)) return err;
    if (search_error) return search_error;
    std::lock_guard lock(mu);
    return found;
  }

  // ---- Catalogue: the records of a category, 40 a page ----
  core::Result<source::BrowsePage> Browse(const core::Context& ctx, const source::BrowseQuery& q,
                                          const wow::Flavor&) override {
    {
      std::lock_guard lock(mu);
      browsed.push_back(q);
    }
    if (core::Error err = behave(ctx)) return err;
    if (browse_error) return browse_error;
    std::lock_guard lock(mu);
    const auto& all = catalogue[q.Category];
    source::BrowsePage page;
    for (std::size_t i = static_cast<std::size_t>(q.Page) * 40; i < all.size() && page.Addons.size() < 40; ++i)
      page.Addons.push_back(all[i]);
    page.More = static_cast<std::size_t>(q.Page + 1) * 40 < all.size();
    return page;
  }
  core::Result<std::vector<source::Category>> Categories(const core::Context& ctx, const wow::Flavor&) override {
    ++category_calls;
    if (core::Error err = behave(ctx)) return err;
    if (categories_error) return categories_error;
    return categories;
  }
  std::vector<std::string> Sorts() const override { return sorts; }

  core::Result<source::Details> Details(const core::Context& ctx, const std::string& id) override {
    ++details_calls;
    if (core::Error err = behave(ctx)) return err;
    if (details_error) return details_error;
    return source::Details{.Description = "about " + id};
  }

  core::Result<source::Addon> Lookup(const core::Context& ctx, const std::string& id, const wow::Flavor&) override {
    {
      std::lock_guard lock(mu);
      looked_up.push_back(id);
    }
    if (core::Error err = behave(ctx)) return err;
    if (lookup_error) return lookup_error;
    std::lock_guard lock(mu);
    auto it = projects.find(id);
    if (it == projects.end()) return core::Error::Of(source::ErrNotFound);
    return it->second;
  }
  core::Result<std::string> ResolveSlug(const core::Context&, const std::string& slug) override {
    std::lock_guard lock(mu);
    auto it = slugs.find(slug);
    if (it == slugs.end()) return core::Error::Of(source::ErrNotFound);
    return it->second;
  }

  // A record of this site.
  source::Addon Rec(const std::string& id, const std::string& name, std::int64_t downloads = 0,
                    const std::string& compat = "yes") const {
    return source::Addon{.Source = ID(), .ID = id, .Name = name, .Downloads = downloads, .Compat = compat};
  }
  // Lets a stuck call go.
  void Release() {
    std::lock_guard lock(stuck_mu);
    if (!released) {
      released = true;
      release.set_value();
    }
  }
  std::vector<std::string> Queries() {
    std::lock_guard lock(mu);
    return queries;
  }
  std::vector<source::BrowseQuery> Browsed() {
    std::lock_guard lock(mu);
    return browsed;
  }

  std::vector<source::Addon> found;
  core::Error search_error, browse_error, categories_error, details_error, lookup_error;
  std::map<std::string, std::vector<source::Addon>> catalogue;  // by category id ("" = all)
  std::vector<source::Category> categories;
  std::vector<std::string> sorts{"popular", "updated"};
  std::map<std::string, source::Addon> projects;
  std::map<std::string, std::string> slugs;
  std::chrono::milliseconds wait{0};  // every answer comes this late (the context ends it sooner)
  bool hangs = false;                 // answers only when the context ends
  bool stuck = false;                 // waits for Release whatever the context says
  std::function<void()> before;       // called by Search before it answers
  std::atomic<int> category_calls{0}, details_calls{0};
  std::vector<std::string> queries, looked_up;
  std::vector<source::BrowseQuery> browsed;

 private:
  core::Error behave(const core::Context& ctx) {
    if (stuck) release_future.wait();
    if (hangs) {
      ctx.Wait();
      return ctx.Err();
    }
    if (wait.count() && !ctx.SleepFor(wait)) return ctx.Err();
    return {};
  }
  std::mutex stuck_mu;
  bool released = false;
  std::promise<void> release;
  std::shared_future<void> release_future = release.get_future().share();
};

}  // namespace quorvane::testkit
