// The tools about the program and the game: get_status, select_client and update_app.
#include <chrono>

#include "core/json.h"
#include "core/strings.h"
#include "core/version.h"
#include "manager/manager.h"
#include "mcp/mcp.h"
#include "mcp/tools.h"

namespace quorvane::mcp {

namespace {

using core::Json;

constexpr auto kReleaseCheckLimit = std::chrono::seconds(10);

}  // namespace

// A failure of one part does not fail the whole answer: a missing current client or a failed
// release lookup is reported in an error field of its own, while an unknown backup folder just
// leaves backup_dir out.
ToolResult status(Server& s, const core::Context& ctx, const core::Value&) {
  manager::Manager& m = s.Manager();
  Json j{{"app_version", core::Version()}};
  Json clients = Json::array();
  for (const auto& i : m.Installs()) {
    clients.push_back(
        Json{{"client", i.Client}, {"name", i.Flavor.Name}, {"version", i.Version}, {"addons_dir", i.AddOnsDir}});
  }
  j["clients"] = std::move(clients);
  if (auto current = m.Current()) {
    j["current_client"] = current->Client;
    j["addons_dir"] = current->AddOnsDir;
  } else {
    j["current_client_error"] = current.error().text();
  }
  if (auto backups = m.BackupDir()) j["backup_dir"] = *backups;
  // The limit sits on a derived context, so the caller's ctx keeps its own bounds.
  auto [check_ctx, cancel] = core::WithTimeout(ctx, kReleaseCheckLimit);
  auto rel = m.AppUpdate(check_ctx);
  cancel();
  if (rel) {
    j["app_latest"] = rel->Latest;
    j["app_update_available"] = rel->Newer;
  } else {
    j["app_update_error"] = rel.error().text();
  }
  return j;
}

ToolResult selectClient(Server& s, const core::Context& ctx, const core::Value& args) {
  Args a(args);
  std::string client = a.String("client");
  if (a.Err()) return a.Err();
  // The name as the client list writes it; the last of several matches wins.
  bool found = false;
  // Overwriting client inside the loop does not disturb later comparisons, as both spellings
  // differ only in ASCII case: asking for "ABC" when "abc" is listed saves "abc".
  for (const auto& i : s.Manager().Installs()) {
    if (core::EqualFoldASCII(i.Client, client)) {
      client = i.Client;
      found = true;
    }
  }
  if (!found) return core::Error::New("клиент " + core::Quote(client) + " не найден; список — в get_status");
  manager::SettingsChange change;
  change.Client = client;
  // Saving drops what the manager remembered of the previous client.
  if (core::Error err = s.Manager().SaveSettings(change)) return err;
  changed(s);
  // The answer is the full status read after the save, so this tool also goes through the release
  // lookup and its time limit.
  return status(s, ctx, args);
}

ToolResult updateApp(Server& s, const core::Context& ctx, const core::Value&) {
  // The hook is optional; without it the tool answers with a fixed error instead of calling an
  // empty function.
  if (!s.hooks().UpdateApp) return core::Error::New(manager::kAppUpdateUnavailable);
  auto rel = s.hooks().UpdateApp(ctx);
  if (!rel) return rel.error();
  return Json{{"from", rel->Current},
              {"to", rel->Latest},
              {"note", "установщик запущен: программа перезапустится, MCP вернётся через несколько секунд"}};
}

}  // namespace quorvane::mcp
