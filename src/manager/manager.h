// The Manager: the one object through which the server, the assistant endpoint and start-up
// work with addons. It knows the sites and which are usable, the current game client, the
// release look-up cache, and lists, installs and removes addons.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/store.h"
#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "manager/ops.h"
#include "source/http/http.h"
#include "source/source.h"
#include "wow/detect.h"
#include "wow/scan.h"

namespace quorvane::manager {

inline const core::Sentinel ErrNoClient{"клиент игры не найден: укажите папку World of Warcraft в настройках"};

// One site as the settings page and the state show it.
struct SourceInfo {
  std::string ID;
  std::string Name;
  bool Ready = false;
  std::string Reason;
  bool Enabled = false;
  bool NeedsKey = false;
  bool HasKey = false;
};
void to_json(nlohmann::ordered_json& j, const SourceInfo& s);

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

  std::string key() const;
  std::vector<std::string> names() const;
  std::string protectedReason() const;
};

// The installed addons as recognised from a site's records.
struct installedIndex {
  std::map<std::string, std::string> byID;      // "site:id" (id lower-cased) -> key
  std::map<std::string, std::string> byFolder;  // folder name lower-cased -> key
  std::map<std::string, std::string> byName;    // nameKey -> key
  // The key of the installed addon a site's record describes, or empty.
  std::string match(const source::Addon& a) const;
};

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
  std::string Status;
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

// The first failure of each site during one listing.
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

// Lower-cased letters and digits of a title, everything else dropped ("Raid Alert Tools (RAT)"
// -> "raidalerttoolsrat").
std::string nameKey(std::string_view text);
// Sorts a group's folders so that the main folder comes first.
void sortMainFirst(std::vector<const wow::Folder*>& folders);

class Manager {
 public:
  using Sources_t = std::vector<std::pair<std::string, std::shared_ptr<source::Source>>>;

  // The program's manager: the one HTTP client and every site adapter, over the store.
  static std::unique_ptr<Manager> New(std::shared_ptr<config::Store> store);
  // A manager over given adapters (in their order); tests use it with fake sites and a clock.
  Manager(std::shared_ptr<config::Store> store, std::unique_ptr<source::Client> client, Sources_t adapters,
          const core::Clock& clock = core::SystemClock());

  const std::shared_ptr<config::Store> Store;
  const std::unique_ptr<source::Client> Client;

  // ---- Sites ----
  // The sites as the settings have them at one moment: read once, then asked many times (a
  // listing asks for every addon).
  struct siteView {
    std::vector<SourceInfo> infos;    // in the settings' order, sites with an adapter; HasKey not filled
    std::map<std::string, int> prio;  // position in the settings' site list
    bool usable(const std::string& site) const;
    std::string why(const std::string& site) const;
    int position(const std::string& site) const;  // 0 for a site missing from the list
  };
  siteView sites() const;
  std::vector<SourceInfo> Sources() const;
  std::vector<std::shared_ptr<source::Source>> usable() const;
  bool isUsable(const std::string& site) const;
  std::string whyUnusable(const std::string& site) const;
  std::string sourceName(const std::string& site) const;
  std::map<std::string, int> priorities() const;
  std::shared_ptr<source::Source> adapter(const std::string& site) const;

  // ---- Clients ----
  std::vector<wow::Install> Installs() const;
  core::Result<wow::Install> Current();
  static std::optional<wow::Install> choose(const std::vector<wow::Install>& installs, std::string_view client);

  // ---- Releases ----
  source::Channel channel() const;
  static std::string cacheKey(const std::string& site, const std::string& id, source::Channel ch,
                              const std::string& flavor);
  source::LatestResult latest(const core::Context& ctx, const std::string& site, const std::string& id, bool fresh,
                              const wow::Install& install);
  void remember(const std::string& key, const source::LatestResult& outcome);
  static bool isVerdict(const core::Error& err);
  core::Result<source::KeyStatus> CheckKey(const core::Context& ctx, const std::string& site);
  void ForgetCache();

  // ---- Grouping installed folders ----
  struct Grouped {
    std::vector<wow::Folder> folders;  // owns what the groups point at
    std::vector<group> groups;
  };
  core::Result<Grouped> groups(const core::Context& ctx, const wow::Install& install);
  std::vector<Candidate> tocCandidates(const wow::TOC& toc) const;
  std::vector<Candidate> finishCandidates(const core::Context& ctx, std::vector<Candidate> cands,
                                          const wow::Install& install);
  std::vector<Candidate> finishCandidates(const core::Context& ctx, std::vector<Candidate> cands,
                                          const wow::Install& install, const siteView& view);
  installedIndex buildInstalledIndex(const core::Context& ctx, const wow::Install& install);

  // ---- The update check ----
  core::Result<ListResult> List(const core::Context& ctx, bool fresh);
  void markWaiting(const source::Release& r);
  bool isWaiting(const source::Release& r) const;
  std::string waitingText(const source::Release& r) const;

  // ---- Changing the AddOns folder ----
  core::Result<InstallResult> Install(const core::Context& ctx, const std::string& site, const std::string& id,
                                      bool force);
  core::Result<InstallResult> Update(const core::Context& ctx, const std::string& key, const std::string& site,
                                     const std::string& id, bool force);
  core::Result<std::vector<archive::Root>> inspectArchive(const archive::Reader& zip, bool force,
                                                          const wow::Install& install);
  // Puts the archive's roots into the AddOns folder (backup, rollback, state); pkg is the new
  // record (none for a local archive).
  core::Result<InstallResult> place(const core::Context& ctx, const archive::Reader& zip,
                                    const std::vector<archive::Root>& roots, const wow::Install& install,
                                    const std::string& site, const std::string& id, const std::string& label,
                                    std::optional<config::Package> pkg);
  bool mayLeave(const core::Context& ctx, const std::string& site, const std::string& id, const wow::Install& install);
  core::Result<std::string> Remove(const core::Context& ctx, const std::string& key);
  core::Error Link(const core::Context& ctx, const std::string& key, const std::string& site, const std::string& id);
  core::Error Unlink(const core::Context& ctx, const std::string& key);
  core::Error SetIgnored(const core::Context& ctx, const std::string& key, bool ignored);
  core::Result<std::string> BackupDir();

  struct Found {
    Grouped grouped;
    std::size_t index = 0;  // the addon's group
    wow::Install install;
  };
  core::Result<Found> find(const core::Context& ctx, const std::string& key);
  struct WorkDirs {
    std::string staging, backup;
  };
  static WorkDirs workDirs(const wow::Install& install);
  // The name of a backup folder made now.
  std::string backupName(const std::string& label, bool removed) const;
  // Every record loses these folders (lower-cased names); records left without folders go.
  static void dropFolders(config::InstallState& s, const std::set<std::string>& lower_names);
  // Moves a folder (rename); every folder move of an operation goes through here.
  core::Error moveFolder(const std::string& from, const std::string& to);
  // Replaces the folder move (tests make it fail at a chosen move).
  std::function<core::Error(const std::string& from, const std::string& to)> move_hook;

  // Hooks for site-specific steps; set by New when the site's adapter has them.
  // GitHub: the repository that carries the same addon as a project of another site, or empty.
  std::function<std::string(const core::Context&, const std::string& site, const std::string& id, const wow::Flavor&)>
      findSame;
  // CurseForge: the project id of a slug.
  std::function<core::Result<std::string>(const core::Context&, const std::string& slug)> resolveSlug;

 private:
  struct cached {
    source::LatestResult outcome;
    core::Time at;
  };
  using LookFn = std::function<source::LatestResult(const std::string& site, const std::string& id)>;

  void warmCurseForge(const core::Context& ctx, std::vector<Item>& items, bool fresh, problems& probs,
                      const wow::Install& install, const siteView& view);
  source::LatestResult look(const core::Context& ctx, const std::string& site, const std::string& id, bool fresh,
                            problems& probs, const wow::Install& install);
  LookFn freshLook(const core::Context& ctx, const wow::Install& install);
  void check(const core::Context& ctx, Item& item, bool fresh, problems& probs, const wow::Install& install,
             const siteView& view);
  void judge(Item& item, const std::optional<source::Release>& rel, const core::Error& err,
             const wow::Install& install) const;
  void held(Item& item, const std::optional<source::Release>& rel) const;
  std::optional<std::pair<Candidate, source::Release>> elsewhere(const std::vector<Candidate>& cands,
                                                                 const std::string& site, const source::Release& rel,
                                                                 const std::string& installed, const LookFn& lookup);

  const core::Clock& clock_;
  Sources_t sources_;

  mutable std::mutex cacheMu_;
  std::map<std::string, cached> cache_;
  std::mutex lastMu_;
  std::optional<wow::Install> last_;
  mutable std::mutex waitMu_;
  std::map<std::string, core::Time> waiting_;

 public:
  // Held while an operation changes an AddOns folder.
  std::mutex opMu;
};

}  // namespace quorvane::manager
