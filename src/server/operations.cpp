// Routes that change the AddOns folder or what is recorded about it, and the progress route.
#include "core/json.h"
#include "manager/manager.h"
#include "server/progress.h"
#include "server/routes.h"
#include "server/server.h"

namespace quorvane::server {

namespace {

// Body fields read once, with the first wrong type reported before anything runs.
struct OpBody {
  std::string Source, ID, Op, Key;
  bool Force = false, Ignored = false;
};

// Handlers that take a body share this one shape, so a wrong type refuses the request even in a
// field its route never uses.
core::Result<OpBody> read_op_body(const Request& req) {
  auto body = Body::Read(req);
  if (!body) return body.error();
  OpBody b;
  b.Source = body->String("source");
  b.ID = body->String("id");
  b.Op = body->String("op");
  b.Key = body->String("key");
  b.Force = body->Bool("force");
  b.Ignored = body->Bool("ignored");
  // Checked after the last read, because the getters return plain values and leave a type error to
  // be asked for here.
  if (body->Err()) return body->Err();
  return b;
}

// Precondition: the server was given a non-null manager.
manager::Manager& manager_of(Server& s) { return *s.Manager(); }

}  // namespace

Reply handleInstall(Server& s, const Request& req) {
  auto b = read_op_body(req);
  if (!b) return b.error();
  // Steps the manager reports through the tracked context are stored under b->Op for
  // handleProgress. With an empty or invalid op the install still runs, but there is nothing to
  // poll.
  auto r = manager_of(s).Install(s.Tracker().track(req.ctx, b->Op), b->Source, b->ID, b->Force);
  // The error goes on unchanged, since reply_json picks 409 or 400 by its type, and a 409 lets the
  // page ask again with force.
  if (!r) return r.error();
  return core::Json(*r);
}

Reply handleUpdate(Server& s, const Request& req) {
  auto b = read_op_body(req);
  if (!b) return b.error();
  auto r = manager_of(s).Update(s.Tracker().track(req.ctx, b->Op), b->Key, b->Source, b->ID, b->Force);
  if (!r) return r.error();
  return core::Json(*r);
}

Reply handleRemove(Server& s, const Request& req) {
  auto b = read_op_body(req);
  if (!b) return b.error();
  // Takes the plain request context, so an op sent in the body records no steps.
  auto r = manager_of(s).Remove(req.ctx, b->Key);
  if (!r) return r.error();
  return core::Json{{"backup", *r}};
}

Reply handleLink(Server& s, const Request& req) {
  auto b = read_op_body(req);
  if (!b) return b.error();
  if (core::Error err = manager_of(s).Link(req.ctx, b->Key, b->Source, b->ID)) return err;
  // A null value reaches the page as {"ok": true}.
  return core::Json();
}

Reply handleUnlink(Server& s, const Request& req) {
  auto b = read_op_body(req);
  if (!b) return b.error();
  if (core::Error err = manager_of(s).Unlink(req.ctx, b->Key)) return err;
  return core::Json();
}

Reply handleIgnore(Server& s, const Request& req) {
  auto b = read_op_body(req);
  if (!b) return b.error();
  // The flag is the wanted state, not a toggle: false clears the mark.
  if (core::Error err = manager_of(s).SetIgnored(req.ctx, b->Key, b->Ignored)) return err;
  return core::Json();
}

Reply handleProgress(Server& s, const Request& req) {
  // Starts as an object, so that with no steps found the page gets {} and not null.
  core::Json steps = core::Json::object();
  for (const auto& [id, step] : s.Tracker().get(progressIDs(req.Query("ops")))) steps[id] = step;
  return core::Json{{"steps", steps}};
}

}  // namespace quorvane::server
