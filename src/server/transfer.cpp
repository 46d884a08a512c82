// Routes of the addon list: writing it for another computer, and importing one written elsewhere.
// An import's installations run on after the answer, which names their progress ids; each ends
// with a step "done" or "failed" that the page reads like any other progress.
#include "core/fields.h"
#include "core/json.h"
#include "manager/manager.h"
#include "server/routes.h"
#include "server/server.h"

namespace quorvane::server {

Reply handleExport(Server& s, const Request& req) {
  auto list = s.Manager()->Export(req.ctx);
  if (!list) return list.error();
  return core::Json(*list);
}

Reply handleImport(Server& s, const Request& req) {
  // The document rides inside the body, so the body's own limit (refused in the route's words
  // before it is read) is the document's.
  auto body = core::ParseJSON(req.BodyText());
  if (!body) return body.error();
  const core::Value* doc = body->is_object() ? core::FindFold(*body, "document") : nullptr;
  if (!doc || doc->is_null()) return core::Error::New("в запросе нет списка аддонов");
  // Installing is asked for explicitly: without "dryRun": false the answer is only the plan.
  core::Fields fields(*body, {});
  const std::optional<bool> dry = fields.OptBool("dryRun");
  if (fields.Err()) return fields.Err();
  const bool install = dry == false;

  auto list = manager::ReadAddonList(*doc);
  if (!list) return list.error();
  auto plan = s.Manager()->PlanImport(req.ctx, *list);
  if (!plan) return plan.error();
  core::Json ops = core::Json::array();
  if (install) {
    for (auto& item : *plan) {
      if (item.Action != "install") continue;
      item.Op = "import-" + manager::randomName();
      ops.push_back(item.Op);
    }
  }
  if (!ops.empty()) {
    // Counted busy until the last installation ends, so the program is not replaced meanwhile.
    s.Busy(1);
    Server* srv = &s;
    core::Error started = s.Tasks().Run([srv, items = *plan](const core::Context& ctx) {
      srv->Manager()->RunImport(
          items, [&](std::size_t i) { return srv->Tracker().track(ctx, items[i].Op); },
          [&](std::size_t i, const core::Result<manager::InstallResult>& r) {
            manager::Step end;
            end.Stage = r ? "done" : "failed";
            if (!r) end.Error = r.error().text();
            srv->Tracker().set(items[i].Op, end);
          });
      srv->Busy(-1);
    });
    if (started) {
      s.Busy(-1);
      return started;
    }
  }
  return core::Json{{"plan", *plan}, {"ops", ops}};
}

}  // namespace quorvane::server
