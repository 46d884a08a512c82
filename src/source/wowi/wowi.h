// WoWInterface: a site without keys whose whole file list is downloaded at once (kept on disk and
// in memory for two hours), indexed by project id and by installed folder, and used to answer
// search, catalogue pages, categories, look-ups and folder matching from memory. Only the latest
// file of a project and its description are asked for per project.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time.h"
#include "source/http/http.h"
#include "source/source.h"

namespace quorvane::source {

struct wowiList;
struct wowiCategories;

class WoWInterface final : public Source, public Describer, public FolderMatcher, public Browser, public ProjectLookup {
 public:
  // The file list and the categories are kept this long, in memory and on disk.
  static constexpr std::chrono::seconds kListAge{2 * 3600};
  static constexpr std::chrono::seconds kCategoryAge{24 * 3600};
  static constexpr int kPageSize = 40;
  static constexpr std::size_t kSearchLimit = 30;

  explicit WoWInterface(Client& client, const core::Clock& clock = core::SystemClock());
  ~WoWInterface() override;

  std::string ID() const override { return "wowi"; }
  std::string Name() const override { return "WoWInterface"; }
  std::pair<bool, std::string> Ready() const override { return {true, {}}; }

  core::Result<std::vector<Addon>> Search(const core::Context& ctx, const std::string& query,
                                          const wow::Flavor& flavor) override;
  // The channel plays no part: the site keeps one file per project.
  LatestResult Latest(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor,
                      Channel channel) override;
  core::Result<source::Details> Details(const core::Context& ctx, const std::string& id) override;
  core::Result<std::map<std::string, Addon>> MatchFolders(const core::Context& ctx,
                                                          const std::vector<std::string>& folders,
                                                          const wow::Flavor& flavor) override;
  core::Result<BrowsePage> Browse(const core::Context& ctx, const BrowseQuery& query,
                                  const wow::Flavor& flavor) override;
  core::Result<std::vector<Category>> Categories(const core::Context& ctx, const wow::Flavor& flavor) override;
  std::vector<std::string> Sorts() const override;

  // The project as the file list shows it; ErrNotFound when the list lacks the id, the list's
  // own error when it cannot be had.
  core::Result<Addon> Lookup(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor) override;

  // Whether a file, judged by what its name carries after the version, was built for another
  // edition of the game than the flavor.
  static bool builtForOtherFlavor(std::string_view file_name, std::string_view version, const wow::Flavor& flavor);

 private:
  struct Snapshot {
    std::shared_ptr<const wowiList> list;
    std::shared_ptr<const wowiCategories> cats;  // null when the categories could not be had
  };

  // Make sure the file list (or the categories) is in memory and fresh enough.
  core::Error load(const core::Context& ctx);
  core::Error loadCategories(const core::Context& ctx);
  core::Error loadLocked(const core::Context& ctx);
  core::Error loadCategoriesLocked(const core::Context& ctx);
  // The loaded list, or the load's error.
  core::Result<std::shared_ptr<const wowiList>> entries(const core::Context& ctx);
  // The list (its load error is returned) and the categories (their error ignored), taken together.
  core::Result<Snapshot> snapshot(const core::Context& ctx);

  Client& client_;
  const core::Clock& clock_;
  // Serialises loading and guards the two references. What they point to is never changed
  // once published, so readers use it outside the lock.
  std::mutex mu_;
  std::shared_ptr<const wowiList> list_;
  std::shared_ptr<const wowiCategories> cats_;
};

// The adapter as the manager builds it (site id "wowi", name "WoWInterface").
std::shared_ptr<Source> NewWoWInterface(Client& client, const core::Clock& clock = core::SystemClock());

}  // namespace quorvane::source
