/*
 * Builds the manager and its parts, and forwards public calls to the part that does the work:
 * listing to the update check, searching to the finder, browsing to the catalogue, client look-ups
 * to the clients. New creates the HTTP client and the site adapters, and the constructor wires the
 * parts to one shared store. Recover belongs before other operations, because it clears the
 * download, staging and import folders on the assumption that nothing is running.
 */
#include "manager/manager.h"

#include <filesystem>

#include "core/strings.h"
#include "core/version.h"
#include "source/curseforge/curseforge.h"
#include "source/github/github.h"
#include "source/tukui/tukui.h"
#include "source/wago/wago.h"
#include "source/wowi/wowi.h"

namespace quorvane::manager {

namespace fs = std::filesystem;

namespace {
constexpr auto kKeyCheckLimit = std::chrono::seconds(30);
}  // namespace

std::unique_ptr<Manager> Manager::New(std::shared_ptr<config::Store> store) {
  // The adapters are built on *client, so it comes first. Moving the unique_ptr into the Manager
  // later does not move the object itself, so a reference to it stays valid.
  auto client = source::NewClient(store->CacheDir, "Quorvane/" + std::string(core::Version()));
  Sites::Adapters adapters;
  // Each site joins here, in this order: CurseForge, Wago Addons, WoWInterface, Tukui, GitHub. A key
  // is read from the store at every use, so a key saved later takes effect at once.
  adapters.emplace_back("curseforge", source::NewCurseForge(*client, [store] { return store->Key("curseforge"); }));
  adapters.emplace_back("wago", source::NewWago(*client, [store] { return store->Key("wago"); }));
  adapters.emplace_back("wowi", source::NewWoWInterface(*client));
  adapters.emplace_back("tukui", source::NewTukui(*client));
  adapters.emplace_back("github", source::NewGitHub(*client, [store] { return store->Key("github"); }));
  // The key callbacks hold their own shared_ptr copies, so moving store here leaves them usable.
  return std::make_unique<Manager>(std::move(store), std::move(client), std::move(adapters));
}

// Members are built in the order the header declares them, whatever the order written here, so a
// part that reads another while being built must be declared after it. The clock is kept as a
// reference: options.clock must not be null and must outlive the manager.
Manager::Manager(std::shared_ptr<config::Store> store, std::unique_ptr<source::Client> client, Sites::Adapters adapters,
                 Options options)
    : Store(std::move(store)),
      Client(std::move(client)),
      clock_(*options.clock),
      sites_(Store, std::move(adapters)),
      clients_(Store),
      releases_(sites_, Store, clock_),
      grouping_(Store, sites_),
      check_(Store, sites_, releases_, grouping_, clients_),
      transactions_(Store, clock_, std::move(options.move)),
      scanFile_(options.scan ? std::move(options.scan) : ScanFn(avscan::Scan)),
      limits_(options.limits),
      finder_(sites_, releases_, grouping_, clients_, bg_, limits_),
      catalog_(sites_, grouping_, clients_, bg_, clock_, limits_) {}

std::vector<std::string> Manager::Recover() {
  // Interrupted folder changes are settled before the staging folders are cleared, while whatever
  // the crash left there still exists.
  std::vector<std::string> notes = transactions_.Recover();
  // Nothing runs yet: whatever a download or an unpacking left behind belongs to no one.
  std::error_code ec;
  // A missing folder sets ec and the loop is skipped; e2 keeps a failed removal from stopping the
  // rest.
  for (fs::directory_iterator it(fs::path(Store->CacheDir) / "downloads", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code e2;
    fs::remove_all(it->path(), e2);
  }
  for (const auto& install : clients_.Installs()) fs::remove_all(workDirs(install).staging, ec);
  // Archives staged by an earlier run can no longer be installed: their ids died with it.
  clearLocal();
  std::lock_guard lock(noticesMu_);
  // The notes go to the caller and are also kept for TakeNotices, which empties the list as it
  // hands them out.
  notices_.insert(notices_.end(), notes.begin(), notes.end());
  return notes;
}

std::vector<std::string> Manager::TakeNotices() {
  std::lock_guard lock(noticesMu_);
  return std::exchange(notices_, {});
}

bool Manager::Close(std::chrono::milliseconds wait) { return transactions_.Close(wait); }

std::vector<SourceInfo> Manager::Sources() const { return sites_.Infos(); }

core::Result<source::KeyStatus> Manager::CheckKey(const core::Context& ctx, const std::string& site) {
  auto a = sites_.adapter(site);
  if (!a) return core::Error::New("неизвестный источник " + core::Quote(site));
  auto* checker = dynamic_cast<source::KeyChecker*>(a.get());
  // An adapter that does not implement KeyChecker is reported as needing no key, which is an
  // answer and not an error.
  if (!checker) return source::KeyStatus{"none", "этому источнику ключ не нужен"};
  auto [limited, cancel] = core::WithTimeout(ctx, kKeyCheckLimit);
  source::KeyStatus status = checker->CheckKey(limited);
  cancel();
  return status;
}

std::vector<wow::Install> Manager::Installs() const { return clients_.Installs(); }

core::Result<wow::Install> Manager::Current() { return clients_.Current(); }

void Manager::ForgetCache() {
  releases_.Forget();
  clients_.Forget();
}

core::Result<ListResult> Manager::List(const core::Context& ctx, bool fresh) { return check_.List(ctx, fresh); }

core::Result<SearchResult> Manager::Search(const core::Context& ctx, const std::string& query,
                                           bool include_incompatible) {
  return finder_.Search(ctx, query, include_incompatible);
}

std::vector<CatalogInfo> Manager::Catalogs() const { return catalog_.Catalogs(); }

core::Result<CategoryResult> Manager::Categories(const core::Context& ctx, const std::string& sites) {
  return catalog_.Categories(ctx, sites);
}

core::Result<BrowseResult> Manager::Browse(const core::Context& ctx, const std::string& sites, const std::string& sort,
                                           const std::string& category, const std::string& cursor, bool all) {
  return catalog_.Browse(ctx, sites, sort, category, cursor, all);
}

core::Result<source::Details> Manager::Details(const core::Context& ctx, const std::string& site,
                                               const std::string& id) {
  return catalog_.Details(ctx, site, id);
}

core::Result<std::string> Manager::BackupDir() {
  auto install = Current();
  if (!install) return install.error();
  // Only names the folder for the current client; nothing here creates it, so it may not exist
  // yet.
  return workDirs(*install).backup;
}

}  // namespace quorvane::manager
