// The update check: every installed addon of the current client with a status and a message,
// and the sites that failed on the way.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/store.h"
#include "core/context.h"
#include "core/error.h"
#include "manager/clients.h"
#include "manager/grouping.h"
#include "manager/releases.h"
#include "manager/sites.h"
#include "manager/status.h"
#include "source/source.h"
#include "wow/detect.h"

namespace quorvane::manager {

// One installed addon in a listing.
struct Item {
  std::string Key;
  std::string Name;
  std::vector<std::string> Folders;
  std::string Version;
  std::string Author;
  std::string Notes;
  std::string Protected;
  bool Compatible = false;
  std::string Source;
  std::string ID;
  std::string URL;
  bool Managed = false;
  bool Pinned = false;
  std::vector<Candidate> Candidates;
  std::optional<source::Release> Latest;
  manager::Status Status = Status::None;
  std::string Message;
  std::optional<config::Package> pkg;  // not written as JSON
};
void to_json(nlohmann::ordered_json& j, const Item& i);

// One site that failed during a listing.
struct Problem {
  std::string Source;
  std::string Name;
  std::string Message;
  bool Key = false;
  bool Partial = false;
};
void to_json(nlohmann::ordered_json& j, const Problem& p);

struct ListResult {
  wow::Install Install;
  std::vector<Item> Items;
  std::vector<Problem> Problems;
};
void to_json(nlohmann::ordered_json& j, const ListResult& r);

// The first failure of each site during one listing; a site whose key was refused is not asked
// again in that listing.
class problems {
 public:
  explicit problems(std::function<std::string(const std::string&)> name_of) : name_of_(std::move(name_of)) {}
  void add(const std::string& site, const core::Error& err);
  core::Error blocked(const std::string& site) const;
  std::vector<Problem> list() const;

 private:
  std::function<std::string(const std::string&)> name_of_;
  mutable std::mutex mu_;
  std::map<std::string, core::Error> errs_;
  std::map<std::string, core::Error> down_;
  std::vector<std::string> ids_;
};

class UpdateCheck {
 public:
  UpdateCheck(std::shared_ptr<config::Store> store, const Sites& sites, Releases& releases, Grouping& grouping,
              Clients& clients)
      : store_(std::move(store)), sites_(sites), releases_(releases), grouping_(grouping), clients_(clients) {}

  core::Result<ListResult> List(const core::Context& ctx, bool fresh);

  // Asks a site for a project's latest release.
  using LookFn = std::function<source::LatestResult(const std::string& site, const std::string& id)>;
  // Look-ups that skip the cache (slugs resolved first).
  LookFn freshLook(const core::Context& ctx, const wow::Install& install);
  // Another usable candidate whose release is a proper one and at least as new as `rel` (or newer
  // than what is installed): where an update can come from while `site` holds its file back.
  std::optional<std::pair<Candidate, source::Release>> elsewhere(const std::vector<Candidate>& cands,
                                                                 const std::string& site, const source::Release& rel,
                                                                 const std::string& installed, const LookFn& lookup);

 private:
  void warmCurseForge(const core::Context& ctx, std::vector<Item>& items, bool fresh, problems& probs,
                      const wow::Install& install, const Sites::View& view);
  source::LatestResult look(const core::Context& ctx, const std::string& site, const std::string& id, bool fresh,
                            problems& probs, const wow::Install& install);
  void check(const core::Context& ctx, Item& item, bool fresh, problems& probs, const wow::Install& install,
             const Sites::View& view);
  void judge(Item& item, const std::optional<source::Release>& rel, const core::Error& err,
             const wow::Install& install) const;
  void held(Item& item, const std::optional<source::Release>& rel) const;

  std::shared_ptr<config::Store> store_;
  const Sites& sites_;
  Releases& releases_;
  Grouping& grouping_;
  Clients& clients_;
};

}  // namespace quorvane::manager
