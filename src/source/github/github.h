// GitHub: a repository is an addon project whose id is "owner/repo". Addons are found in the
// community catalogue (a CSV file kept for 12 hours, which also names the same addon's projects
// on other sites) and by live repository searches (kept for 10 minutes per query). Release files
// are chosen by the packager's release.json or by flavor words in their names, with the tag's
// source archive for releases without files and the default branch's latest commit for
// repositories without releases. Release, repository and commit answers are revalidated with
// ETags, so a repeated check costs an answer without a body. A token is optional: it only
// raises GitHub's limit of 60 requests an hour, and it is sent to the API host alone. Without
// one, GitHub counts even the answers without a body, so a repository that the catalogue lists
// is asked again only when the catalogue knows a release newer than the one kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/time.h"
#include "source/http/http.h"
#include "source/source.h"

namespace quorvane::source {

struct ghCatalogue;
struct ghCatalogueRow;
struct ghRepo;
struct ghAsset;
struct ghRelease;
struct ghReleaseJSON;

class GitHub final : public Source, public KeyChecker, public SameFinder {
 public:
  // The catalogue is kept this long, in memory and on disk; a failed load is tried again after
  // kCatalogueRetry (while the rows held before, if any, keep serving).
  static constexpr std::chrono::seconds kCatalogueAge{12 * 3600};
  static constexpr std::chrono::seconds kCatalogueRetry{5 * 60};
  static constexpr std::chrono::seconds kSearchAge{10 * 60};
  // Without a token a repository's kept releases stand in for a request while the catalogue,
  // seen at most this long ago, names no newer release.
  static constexpr std::chrono::seconds kCatalogueVouches{3 * 24 * 3600};
  static constexpr std::size_t kSearchLimit = 30;

  // token returns the current token (may be empty) each time it is called, so a token saved
  // later takes effect at once.
  GitHub(Client& client, std::function<std::string()> token, const core::Clock& clock = core::SystemClock());
  ~GitHub() override;

  std::string ID() const override { return "github"; }
  std::string Name() const override { return "GitHub"; }
  // Always: a token only raises the rate limit.
  std::pair<bool, std::string> Ready() const override { return {true, {}}; }

  KeyStatus CheckKey(const core::Context& ctx) override;
  core::Result<std::vector<Addon>> Search(const core::Context& ctx, const std::string& query,
                                          const wow::Flavor& flavor) override;
  LatestResult Latest(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor,
                      Channel channel) override;

  // The repository ("owner/repo", lower case) that the catalogue names as the same addon as
  // project id of site ("curseforge", "wago" or "wowi"); empty when none does.
  std::string FindSame(const core::Context& ctx, const std::string& site, const std::string& id,
                       const wow::Flavor& flavor) override;

 private:
  struct searchEntry {
    std::shared_ptr<const std::vector<ghRepo>> repos;
    core::Time at;
  };
  // The asset chosen for a flavor; decided without an asset means the release has files, but
  // none for the flavor. err is set only when the context ended while choosing.
  struct picked {
    const ghAsset* asset = nullptr;  // one of the release's assets
    bool decided = false;
    core::Error err{};
  };

  std::string token() const;
  // The headers of every API request.
  Header headers() const;
  // Rate limits and refused tokens in the words the user needs; other errors unchanged.
  core::Error wrap(const core::Error& err) const;
  std::shared_ptr<const ghCatalogue> loadCatalogue(const core::Context& ctx);
  Addon addon(const ghCatalogueRow& row, const wow::Flavor& flavor) const;
  core::Result<std::shared_ptr<const std::vector<ghRepo>>> searchRepos(const core::Context& ctx,
                                                                       const std::string& text);
  picked pickAsset(const core::Context& ctx, const ghRelease& rel, const wow::Flavor& flavor);
  // release.json of an asset, read once per asset (an uploaded asset never changes).
  std::shared_ptr<const ghReleaseJSON> releaseJSON(const core::Context& ctx, std::int64_t asset_id,
                                                   const std::string& address);
  LatestResult branchSnapshot(const core::Context& ctx, const std::string& id, const std::string& page);
  // Without a token: the kept releases answer of a repository when the catalogue, looked at
  // recently, knows no release newer than the newest one it holds.
  bool vouched(const core::Context& ctx, const std::string& id, const std::string& address, nlohmann::json& answer);

  Client& client_;
  std::function<std::string()> token_;
  const core::Clock& clock_;

  // Held across a catalogue load, so that one load serves every caller waiting for it.
  std::mutex catMu_;
  std::shared_ptr<const ghCatalogue> catalogue_;
  core::Time catFailedAt_ = core::ZeroTime();

  std::mutex searchMu_;  // held only to read or write searches_
  std::map<std::string, searchEntry> searches_;

  std::mutex metaMu_;  // held only to read or write meta_
  std::unordered_map<std::string, std::shared_ptr<const ghReleaseJSON>> meta_;
};

// The adapter as the manager builds it (site id "github", name "GitHub").
std::shared_ptr<GitHub> NewGitHub(Client& client, std::function<std::string()> token,
                                  const core::Clock& clock = core::SystemClock());

}  // namespace quorvane::source
