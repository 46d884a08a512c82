// Routes of zip archives from this computer: check (an upload, or a path), install, discard.
#include "core/json.h"
#include "manager/manager.h"
#include "server/routes.h"
#include "server/server.h"

namespace quorvane::server {

// An upload comes as the body itself (read as it arrives, never held whole); anything else is a
// JSON body naming a path on this computer.
Reply handleLocalCheck(Server& s, const Request& req) {
  manager::Manager& m = *s.Manager();
  core::Result<manager::LocalCheck> check = core::Error();
  if (http::BodyStream* stream = req.Stream()) {
    check =
        m.CheckLocal(req.ctx, req.Query("name"), [stream](char* buf, std::size_t n) { return stream->Read(buf, n); });
  } else {
    auto body = Body::Read(req);
    if (!body) return body.error();
    std::string path = body->String("Path");
    if (body->Err()) return body->Err();
    check = m.CheckLocalPath(req.ctx, path);
  }
  if (!check) return check.error();
  return core::Json(*check);
}

Reply handleLocalInstall(Server& s, const Request& req) {
  auto body = Body::Read(req);
  if (!body) return body.error();
  std::string id = body->String("ID");
  std::string op = body->String("Op");
  bool force = body->Bool("Force");
  if (body->Err()) return body->Err();
  auto r = s.Manager()->InstallLocal(s.Tracker().track(req.ctx, op), id, force);
  if (!r) return r.error();
  return core::Json(*r);
}

Reply handleLocalDiscard(Server& s, const Request& req) {
  auto body = Body::Read(req);
  if (!body) return body.error();
  std::string id = body->String("ID");
  if (body->Err()) return body->Err();
  s.Manager()->DiscardLocal(id);
  return core::Json();
}

}  // namespace quorvane::server
