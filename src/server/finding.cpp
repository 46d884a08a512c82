// Routes that find addons: search across sites, the catalogue (categories, pages, descriptions)
// and the resolution of a program link.
#include "core/json.h"
#include "manager/links.h"
#include "manager/manager.h"
#include "server/routes.h"
#include "server/server.h"

namespace quorvane::server {

namespace {
core::Error noManager() { return core::Error::New("нет доступа к менеджеру аддонов"); }
}  // namespace

Reply handleSearch(Server& s, const Request& req) {
  if (!s.Manager()) return noManager();
  auto r = s.Manager()->Search(req.ctx, req.Query("q"), req.Flag("all"));
  if (!r) return r.error();
  return core::Json(*r);
}

Reply handleCategories(Server& s, const Request& req) {
  if (!s.Manager()) return noManager();
  auto r = s.Manager()->Categories(req.ctx, req.Query("source"));
  if (!r) return r.error();
  return core::Json(*r);
}

Reply handleBrowse(Server& s, const Request& req) {
  if (!s.Manager()) return noManager();
  auto r = s.Manager()->Browse(req.ctx, req.Query("source"), req.Query("sort"), req.Query("category"),
                               req.Query("cursor"), req.Flag("all"));
  if (!r) return r.error();
  return core::Json(*r);
}

Reply handleDetails(Server& s, const Request& req) {
  if (!s.Manager()) return noManager();
  auto r = s.Manager()->Details(req.ctx, req.Query("source"), req.Query("id"));
  if (!r) return r.error();
  return core::Json(*r);
}

// A link handed to the page: checked first, then resolved to what it would install.
Reply handleResolve(Server& s, const Request& req) {
  if (!s.Manager()) return noManager();
  auto link = manager::ParseLink(req.Query("link"));
  if (!link) return link.error();
  auto r = s.Manager()->Resolve(req.ctx, link->Source, link->ID, link->Slug);
  if (!r) return r.error();
  return core::Json(*r);
}

}  // namespace quorvane::server
