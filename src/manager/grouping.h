// Grouping the folders of an AddOns folder into addons (a main folder and the folders that
// belong to it), gathering the sites each addon may come from, and recognising installed addons
// in the records of the sites.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/store.h"
#include "core/context.h"
#include "core/error.h"
#include "manager/sites.h"
#include "source/source.h"
#include "wow/detect.h"
#include "wow/scan.h"

namespace quorvane::manager {

// One site where an installed addon may be found.
struct Candidate {
  std::string Source;
  std::string ID;  // CurseForge may give "slug:<slug>"; GitHub gives owner/repository
  std::string Name;
  bool Usable = false;
};
void to_json(nlohmann::ordered_json& j, const Candidate& c);

// One installed addon: a main folder and the folders that belong to it.
struct group {
  std::vector<const wow::Folder*> folders;  // main folder first once sorted
  std::optional<config::Package> pkg;
  std::vector<Candidate> cands;

  // The addon's key: its main folder's name lower-cased (as the game compares names).
  std::string key() const;
  std::vector<std::string> names() const;
  std::string protectedReason() const;
};

// The installed addons as recognised from a site's records.
struct installedIndex {
  std::map<std::string, std::string> byID;      // "site:id" (id lower-cased) -> key
  std::map<std::string, std::string> byFolder;  // folder key -> key
  std::map<std::string, std::string> byName;    // nameKey -> key
  // The key of the installed addon a site's record describes, or empty.
  std::string match(const source::Addon& a) const;
};

// Lower-cased letters and digits of a title, everything else dropped ("Raid Alert Tools (RAT)"
// -> "raidalerttoolsrat").
std::string nameKey(std::string_view text);
// Sorts a group's folders so that the main folder comes first.
void sortMainFirst(std::vector<const wow::Folder*>& folders);
// The key under which a candidate or a record is known: "site:" and the id lower-cased.
std::string candidateKey(std::string_view site, std::string_view id);

class Grouping {
 public:
  Grouping(std::shared_ptr<config::Store> store, const Sites& sites) : store_(std::move(store)), sites_(sites) {}

  struct Grouped {
    std::vector<wow::Folder> folders;  // owns what the groups point at
    std::vector<group> groups;
  };
  // The addons of a client, from a fresh scan and the stored records (packages whose folders are
  // all gone are forgotten on the way).
  core::Result<Grouped> groups(const core::Context& ctx, const wow::Install& install, const Sites::View& view);
  installedIndex index(const core::Context& ctx, const wow::Install& install);

  std::vector<Candidate> tocCandidates(const wow::TOC& toc) const;
  std::vector<Candidate> finishCandidates(const core::Context& ctx, std::vector<Candidate> cands,
                                          const wow::Install& install, const Sites::View& view) const;

 private:
  std::shared_ptr<config::Store> store_;
  const Sites& sites_;
};

}  // namespace quorvane::manager
