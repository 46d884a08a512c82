// Tukui: a site without keys that offers a few large interface packages and gives its whole
// addon list in one answer. The list is kept on disk for 30 minutes (as the answer cache file
// "tukui-addons.json") and in memory, and answers search, releases, descriptions and folder
// matching; there is no request per package.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/time.h"
#include "source/http/http.h"
#include "source/source.h"

namespace quorvane::source {

struct tukuiList;

class Tukui final : public Source, public Describer, public FolderMatcher {
 public:
  static constexpr std::chrono::seconds kListAge{30 * 60};

  explicit Tukui(Client& client, const core::Clock& clock = core::SystemClock());
  ~Tukui() override;

  std::string ID() const override { return "tukui"; }
  std::string Name() const override { return "Tukui"; }
  std::pair<bool, std::string> Ready() const override { return {true, {}}; }

  // Every package whose name, slug or author matches, in the list's order.
  core::Result<std::vector<Addon>> Search(const core::Context& ctx, const std::string& query,
                                          const wow::Flavor& flavor) override;
  // The channel plays no part: the site has one current file per package.
  LatestResult Latest(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor,
                      Channel channel) override;
  core::Result<source::Details> Details(const core::Context& ctx, const std::string& id) override;
  core::Result<std::map<std::string, Addon>> MatchFolders(const core::Context& ctx,
                                                          const std::vector<std::string>& folders,
                                                          const wow::Flavor& flavor) override;

 private:
  // The whole list: from memory while it is younger than kListAge, else through the answer
  // cache. A reload that fails leaves the list in memory in use.
  core::Result<std::shared_ptr<const tukuiList>> list(const core::Context& ctx);

  Client& client_;
  const core::Clock& clock_;
  // Serialises loading and guards the reference; the list it points to is never changed once
  // published, so readers use it outside the lock.
  std::mutex mu_;
  std::shared_ptr<const tukuiList> list_;
  core::Time checked_ = core::ZeroTime();  // when the list was last fetched, or a reload failed
};

// The adapter as the manager builds it (site id "tukui", name "Tukui").
std::shared_ptr<Source> NewTukui(Client& client, const core::Clock& clock = core::SystemClock());

}  // namespace quorvane::source
