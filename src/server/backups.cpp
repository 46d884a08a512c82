// Routes of the backups: which backups hold an addon, and putting one back.
#include "core/json.h"
#include "manager/manager.h"
#include "server/routes.h"
#include "server/server.h"

namespace quorvane::server {

// The manager's list goes out wrapped in an object under "backups"; its error, if there is one,
// becomes the reply.
Reply handleBackups(Server& s, const Request& req) {
  auto backups = s.Manager()->Backups(req.ctx, req.Query("key"));
  if (!backups) return backups.error();
  return core::Json{{"backups", *backups}};
}

Reply handleRestore(Server& s, const Request& req) {
  auto body = Body::Read(req);
  if (!body) return body.error();
  const std::string key = body->String("key");
  const std::string backup = body->String("backup");
  const std::string op = body->String("op");
  // One check after the last field covers all three reads, and it stands before Restore, so a body
  // with a bad field puts nothing back.
  if (body->Err()) return body->Err();
  auto r = s.Manager()->Restore(s.Tracker().track(req.ctx, op), key, backup);
  if (!r) return r.error();
  return core::Json(*r);
}

}  // namespace quorvane::server
