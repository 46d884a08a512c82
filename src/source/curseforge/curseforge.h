// CurseForge: the site's REST interface for outside programs, reached with the user's personal
// key. Releases follow the site's own per-edition index of latest files (with the project's file
// list behind it); update checks of many projects go out as two batch requests; a new key that
// the site does not yet let search is recognised and explained; projects whose authors forbid
// downloads by programs are marked.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/time.h"
#include "source/http/http.h"
#include "source/source.h"

namespace quorvane::core {
class Query;
}

namespace quorvane::source {

struct cfMod;
struct cfPage;

class CurseForge final : public Source,
                         public Describer,
                         public BatchSource,
                         public KeyChecker,
                         public SlugResolver,
                         public ProjectLookup,
                         public Browser {
 public:
  // Returns the key as stored now; asked on every use, so a key saved later counts at once.
  using KeyFunc = std::function<std::string()>;

  static constexpr int kPageSize = 40;
  static constexpr int kSearchDepth = 10'000;  // the site serves no search entry beyond this
  static constexpr std::chrono::seconds kCategoryAge{12 * 3600};
  // The project whose look-up tells whether the key may read projects yet.
  static constexpr const char* kProbeProject = "3358";

  CurseForge(Client& client, KeyFunc key, const core::Clock& clock = core::SystemClock());
  ~CurseForge() override;

  std::string ID() const override { return "curseforge"; }
  std::string Name() const override { return "CurseForge"; }
  std::pair<bool, std::string> Ready() const override;

  core::Result<std::vector<Addon>> Search(const core::Context& ctx, const std::string& query,
                                          const wow::Flavor& flavor) override;
  LatestResult Latest(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor,
                      Channel channel) override;
  BatchResult LatestBatch(const core::Context& ctx, const std::vector<std::string>& ids, const wow::Flavor& flavor,
                          Channel channel) override;
  core::Result<source::Details> Details(const core::Context& ctx, const std::string& id) override;
  KeyStatus CheckKey(const core::Context& ctx) override;
  core::Result<BrowsePage> Browse(const core::Context& ctx, const BrowseQuery& query,
                                  const wow::Flavor& flavor) override;
  core::Result<std::vector<Category>> Categories(const core::Context& ctx, const wow::Flavor& flavor) override;
  std::vector<std::string> Sorts() const override;

  // One project as search shows it; ErrNotFound when the site has no such project of this game.
  core::Result<Addon> Lookup(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor) override;
  // The project id (decimal) of a project slug; ErrNotFound when no project has it.
  core::Result<std::string> ResolveSlug(const core::Context& ctx, const std::string& slug) override;

  // Waited before each repeated search while the key is refused (tests shorten it).
  std::chrono::milliseconds RetryWait{400};

 private:
  // The key header, or nothing without a key.
  std::optional<Header> headers() const;
  // The search request, repeated while the key is refused.
  core::Result<cfPage> search(const core::Context& ctx, const Header& h, const core::Query& params);
  core::Result<cfMod> getMod(const core::Context& ctx, const Header& h, std::int64_t id);
  LatestResult latestFromFiles(const core::Context& ctx, const Header& h, Channel channel, const cfMod& mod,
                               const wow::Flavor& flavor);
  // GET of a path below the API base with the key header.
  core::Error getJSON(const core::Context& ctx, const Header& h, const std::string& path, nlohmann::json& dst);

  Client& client_;
  KeyFunc key_;
  const core::Clock& clock_;

  std::mutex catMu;  // held across the request, so concurrent callers wait for one fetch
  std::optional<std::vector<Category>> cats;
  core::Time catsAt = core::ZeroTime();
  std::string catsWith;  // the key the list was fetched with
};

// The adapter as the manager builds it (site id "curseforge", name "CurseForge").
std::shared_ptr<CurseForge> NewCurseForge(Client& client, CurseForge::KeyFunc key,
                                          const core::Clock& clock = core::SystemClock());

}  // namespace quorvane::source
