#include "server/routes.h"

#include "core/json.h"
#include "manager/transfer.h"
#include "server/server.h"

namespace quorvane::server {

namespace {
// Every JSON route of the page. GET routes also answer HEAD.
const Route kRoutes[] = {
    {"GET", "/api/ping", handlePing},
    {"GET", "/api/state", handleState},
    {"POST", "/api/settings", handleSettings},
    {"GET", "/api/addons", handleAddons},
    {"POST", "/api/open", handleOpen},
    {"POST", "/api/install", handleInstall, kBusy},
    {"POST", "/api/update", handleUpdate, kBusy},
    {"POST", "/api/remove", handleRemove, kBusy},
    {"POST", "/api/link", handleLink},
    {"POST", "/api/unlink", handleUnlink},
    {"POST", "/api/ignore", handleIgnore},
    {"GET", "/api/progress", handleProgress},
    {"GET", "/api/keycheck", handleKeyCheck},
    {"POST", "/api/local/check", handleLocalCheck, kZipBody},
    {"POST", "/api/local/install", handleLocalInstall, kBusy},
    {"POST", "/api/local/discard", handleLocalDiscard},
    {"GET", "/api/links", handleLinks},
    {"POST", "/api/handoff", handleHandoff},
    {"GET", "/api/appupdate", handleAppUpdate},
    // Not counted as busy: the update itself refuses to start while the count is above 0.
    {"POST", "/api/appupdate", handleUpdateApp},
    {"GET", "/api/search", handleSearch},
    {"GET", "/api/categories", handleCategories},
    {"GET", "/api/browse", handleBrowse},
    {"GET", "/api/details", handleDetails},
    {"GET", "/api/resolve", handleResolve},
    {"GET", "/api/backups", handleBackups},
    {"POST", "/api/restore", handleRestore, kBusy},
    {"GET", "/api/export", handleExport},
    // A list is a document from outside, and the body carries it whole.
    {"POST", "/api/import", handleImport, 0, manager::kListTooBig},
};
}  // namespace

std::span<const Route> Routes() { return kRoutes; }

Reply handlePing(Server& s, const Request&) {
  s.Ping();
  return core::Json();
}

}  // namespace quorvane::server
