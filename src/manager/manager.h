// The Manager: the one object through which the server, the assistant endpoint and start-up work
// with addons. It is a small front over parts with one idea each: the sites and their readiness
// (sites.h), the game clients (clients.h), release look-ups (releases.h), the grouping of folders
// into addons (grouping.h), the update check (check.h) and the journaled change of an AddOns
// folder (transaction.h). The operations below are what the rest of the program may ask.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/store.h"
#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "manager/appupdate.h"
#include "manager/backups.h"
#include "manager/catalog.h"
#include "manager/check.h"
#include "manager/clients.h"
#include "manager/fanout.h"
#include "manager/grouping.h"
#include "manager/local.h"
#include "manager/ops.h"
#include "manager/releases.h"
#include "manager/resolve.h"
#include "manager/search.h"
#include "manager/settings.h"
#include "manager/sites.h"
#include "manager/transaction.h"
#include "manager/transfer.h"
#include "source/http/http.h"
#include "source/source.h"

namespace quorvane::archive {
class Reader;
}

namespace quorvane::manager {

// What tests replace: the clock of every cache and backup name, the folder move, and the time
// limits of the sites' answers.
struct ManagerOptions {
  const core::Clock* clock = &core::SystemClock();
  MoveFn move = renameFolder;
  // The antivirus scan of local archives; empty: the system's (avscan::Scan).
  ScanFn scan;
  FindLimits limits = {};
};

class Manager {
 public:
  using Options = ManagerOptions;

  // The program's manager: the one HTTP client and every site adapter, over the store.
  static std::unique_ptr<Manager> New(std::shared_ptr<config::Store> store);
  // A manager over given adapters (in their order); tests use it with fake sites.
  Manager(std::shared_ptr<config::Store> store, std::unique_ptr<source::Client> client, Sites::Adapters adapters,
          Options options = {});

  const std::shared_ptr<config::Store> Store;
  const std::unique_ptr<source::Client> Client;

  // ---- Start and end ----
  // Run once at start, before anything else: finishes or undoes folder changes a crash cut short
  // and clears what no operation owns any more (half-made downloads, staging folders). The texts
  // say what was repaired; the state hands them to the page once.
  std::vector<std::string> Recover();
  // What Recover repaired, handed out once.
  std::vector<std::string> TakeNotices();
  // No folder change starts from now on; one already moving folders is waited for (at most
  // `wait`). False when one was still running at the end.
  bool Close(std::chrono::milliseconds wait);

  // ---- Sites, clients, settings ----
  std::vector<SourceInfo> Sources() const;
  core::Result<source::KeyStatus> CheckKey(const core::Context& ctx, const std::string& site);
  std::vector<wow::Install> Installs() const;
  core::Result<wow::Install> Current();
  // Checks and saves a change of the settings (see settings.h).
  core::Error SaveSettings(const SettingsChange& change);
  // Earlier look-ups and the remembered client no longer hold (the settings changed).
  void ForgetCache();

  // ---- Installed addons ----
  core::Result<ListResult> List(const core::Context& ctx, bool fresh);
  core::Result<InstallResult> Install(const core::Context& ctx, const std::string& site, const std::string& id,
                                      bool force);
  core::Result<InstallResult> Update(const core::Context& ctx, const std::string& key, const std::string& site,
                                     const std::string& id, bool force);
  // The backup folder the addon's folders went into.
  core::Result<std::string> Remove(const core::Context& ctx, const std::string& key);
  core::Error Link(const core::Context& ctx, const std::string& key, const std::string& site, const std::string& id);
  core::Error Unlink(const core::Context& ctx, const std::string& key);
  core::Error SetIgnored(const core::Context& ctx, const std::string& key, bool ignored);
  core::Result<std::string> BackupDir();

  // ---- Archives from this computer ----
  // A path the user typed (or a file address): copied, described and scanned like an upload.
  core::Result<LocalCheck> CheckLocalPath(const core::Context& ctx, const std::string& path);
  // An archive read from a stream (an upload), named as the user's file is named.
  core::Result<LocalCheck> CheckLocal(const core::Context& ctx, const std::string& name, const ByteStream& stream);
  // Installs a staged archive with the placement, backups and rollback of a site install.
  core::Result<InstallResult> InstallLocal(const core::Context& ctx, const std::string& id, bool force);
  // Drops a staged archive and its copy; an unknown id does nothing.
  void DiscardLocal(const std::string& id);
  // The private folder holding the staged copies.
  std::filesystem::path importDir() const;
  // ---- The program itself ----
  // The update site's newest version against the running one (within 20 s).
  core::Result<AppRelease> AppUpdate(const core::Context& ctx);
  // Asks the update site, and when it offers a newer version, brings its setup program into the
  // cache's "update" folder (reporting progress to the context's progress function) and verifies
  // it; a verified copy from an earlier run is used again.
  core::Result<AppDownload> DownloadAppUpdate(const core::Context& ctx);
  // ---- Finding addons ----
  // Every usable site asked at once; the answers merged, marked when installed and ranked.
  core::Result<SearchResult> Search(const core::Context& ctx, const std::string& query, bool include_incompatible);
  // The enabled sites that have a catalogue.
  std::vector<CatalogInfo> Catalogs() const;
  // sites: site ids joined with ",".
  core::Result<CategoryResult> Categories(const core::Context& ctx, const std::string& sites);
  core::Result<BrowseResult> Browse(const core::Context& ctx, const std::string& sites, const std::string& sort,
                                    const std::string& category, const std::string& cursor, bool all);
  core::Result<source::Details> Details(const core::Context& ctx, const std::string& site, const std::string& id);
  // What a parsed program link points at (see ParseLink).
  core::Result<ResolveResult> Resolve(const core::Context& ctx, const std::string& site, const std::string& id,
                                      const std::string& slug);

  // ---- Backups ----
  // The backups of the current client that hold folders of the addon `key` (every backup when the
  // key is empty; a removed addon's key still finds its backups), newest first.
  core::Result<std::vector<BackupInfo>> Backups(const core::Context& ctx, const std::string& key);
  // Puts back the addon `key` as the backup `backup` (a name from Backups) holds it: the addon's
  // current folders go into a new backup, copies of the backed-up ones come in, and the record
  // keeps its site link with the version put back. The backup itself stays. An empty key means
  // the backup's own addon.
  core::Result<InstallResult> Restore(const core::Context& ctx, const std::string& key, const std::string& backup);

  // ---- The addon list, carried to another computer ----
  core::Result<AddonList> Export(const core::Context& ctx);
  // What importing a list would do here; changes nothing.
  core::Result<std::vector<ImportItem>> PlanImport(const core::Context& ctx, const AddonList& list);
  // Installs the plan's "install" entries, two at a time, while the client chosen is the one the
  // plan was made for; `each` gives the context of entry i (its steps, its end), `done` hears
  // every outcome as it comes.
  using ImportDone = std::function<void(std::size_t, const core::Result<InstallResult>&)>;
  void RunImport(const std::vector<ImportItem>& plan, const std::function<core::Context(std::size_t)>& each,
                 const ImportDone& done);

  // ---- The parts, for the operations built on them and for their tests ----
  const Sites& sites() const { return sites_; }
  Releases& releases() { return releases_; }
  Grouping& grouping() { return grouping_; }
  Transactions& transactions() { return transactions_; }
  Finder& finder() { return finder_; }
  Catalog& catalog() { return catalog_; }

 private:
  struct Found {
    Grouping::Grouped grouped;
    std::size_t index = 0;  // the addon's group
    wow::Install install;
    const group& addon() const { return grouped.groups[index]; }
  };
  core::Result<Found> find(const core::Context& ctx, const std::string& key);
  // Install into the given client.
  core::Result<InstallResult> installInto(const core::Context& ctx, const wow::Install& client, const std::string& site,
                                          const std::string& id, bool force);
  core::Result<std::vector<archive::Root>> inspectArchive(const archive::Reader& zip, bool force,
                                                          const wow::Install& install);
  // Puts the archive's roots into the AddOns folder (backup, rollback, record); pkg is the new
  // record (none for a local archive).
  core::Result<InstallResult> place(const core::Context& ctx, const archive::Reader& zip,
                                    const std::vector<archive::Root>& roots, const wow::Install& install,
                                    const std::string& site, const std::string& id, const std::string& label,
                                    std::optional<config::Package> pkg);
  bool mayLeave(const core::Context& ctx, const std::string& site, const std::string& id, const wow::Install& install);
  // Why an addon of a list cannot be installed here (empty when it can).
  std::string importReason(const core::Context& ctx, const ImportItem& item, const wow::Install& install,
                           const std::string& list_flavor);
  // The current client when it is still the one an import's plan was made for.
  core::Result<wow::Install> plannedClient(const std::string& client_dir);
  // Marks ignored the installed addon that has this folder, when the client is still the current one.
  core::Error ignoreInstalled(const core::Context& ctx, const std::string& client_dir, const std::string& folder);

  // One archive waiting to be installed.
  struct staged {
    std::string path;  // the private copy
    std::string file;  // the user's file name
    core::Time at;     // when it was staged
  };
  core::Error describeLocal(const std::filesystem::path& copy, LocalCheck& check, const wow::Install& install);
  core::Result<InstallResult> installStaged(const core::Context& ctx, const staged& s, bool force,
                                            const wow::Install& install);
  // Drops what was staged more than an hour ago, and whatever else in the folder is that old.
  void pruneLocal();
  // Removes every copy in the folder (at start: nothing is staged yet).
  void clearLocal();

  const core::Clock& clock_;
  Sites sites_;
  Clients clients_;
  Releases releases_;
  Grouping grouping_;
  UpdateCheck check_;
  Transactions transactions_;
  // Held while an operation changes an AddOns folder.
  std::mutex opMu_;
  std::mutex localMu_;
  std::map<std::string, staged> local_;  // by staging id
  ScanFn scanFile_;
  std::mutex noticesMu_;
  std::vector<std::string> notices_;
  const FindLimits limits_;
  Finder finder_;
  Catalog catalog_;
  // Site requests that outlived the call that made them; joined first when the manager goes, while
  // everything they use is still there.
  Background bg_;
};

}  // namespace quorvane::manager
