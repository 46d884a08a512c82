// The tools over the dated backups: list_backups and restore_addon.
#include "core/json.h"
#include "core/strings.h"
#include "manager/backups.h"
#include "manager/manager.h"
#include "mcp/mcp.h"
#include "mcp/tools.h"

namespace quorvane::mcp {

namespace {

using core::Json;

Json backupJSON(const manager::BackupInfo& b) {
  return Json{{"name", b.Name},       {"date", core::TimeJSON(b.Date)}, {"title", b.Title},
              {"version", b.Version}, {"folders", b.Folders},           {"size", b.Size},
              {"key", b.Key},         {"installed", b.Installed}};
}

}  // namespace

// The trimmed key goes to Backups even when it is empty; only a failed read of the argument is
// refused here.
ToolResult listBackups(Server& s, const core::Context& ctx, const core::Value& args) {
  Args a(args);
  const std::string key(core::TrimSpace(a.String("key")));
  if (a.Err()) return a.Err();
  auto backups = s.Manager().Backups(ctx, key);
  if (!backups) return backups.error();
  Json list = Json::array();
  for (const auto& b : *backups) list.push_back(backupJSON(b));
  // The braced pairs are evaluated in order, so the size is taken before the move empties the
  // list.
  Json j{{"count", list.size()}, {"backups", std::move(list)}};
  return j;
}

ToolResult restore(Server& s, const core::Context& ctx, const core::Value& args) {
  Args a(args);
  const std::string key(core::TrimSpace(a.String("key")));
  const std::string backup = a.String("backup");
  // One check after both reads covers a bad key as well as a bad backup.
  if (a.Err()) return a.Err();
  // Unlike key, the backup name is not trimmed: only an exactly empty one is refused.
  if (backup.empty()) return core::Error::New("нужен backup (имя из list_backups)");

  // Held until the function returns, so it spans the restore, the changed call and the building of
  // the answer.
  BusyScope busy(s);
  auto r = s.Manager().Restore(ctx, key, backup);
  if (!r) return r.error();
  // Reached only after a successful restore; a failed one returns before it.
  changed(s);
  Json j = installedJSON(*r);
  j["restored_from"] = backup;
  return j;
}

}  // namespace quorvane::mcp
