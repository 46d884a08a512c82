// The state record that the page draws from, and saving the settings the page changes.
#include "config/store.h"
#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/version.h"
#include "manager/manager.h"
#include "platform/autostart.h"
#include "platform/words.h"
#include "server/routes.h"
#include "server/server.h"
#include "wow/detect.h"

namespace quorvane::server {

namespace {

core::Json installInfo(const wow::Install& i) {
  return core::Json{{"client", i.Client},   {"flavor", i.Flavor.ID}, {"name", i.Flavor.Name},
                    {"version", i.Version}, {"dir", i.Dir},          {"addonsDir", i.AddOnsDir}};
}

// The outside pages the settings name: the sites' pages where a player gets a key, and the
// program's own update site.
core::Json keyPages() {
  const core::Endpoints& e = core::GetEndpoints();
  return core::Json{{"curseforgeConsole", e.CurseForgeConsole},
                    {"wagoSubscribe", e.WagoSubscribe},
                    {"githubTokenPage", e.GitHubTokenPage},
                    {"appUpdate", e.AppUpdate}};
}

core::Error noManager() { return core::Error::New("нет доступа к менеджеру аддонов"); }

}  // namespace

core::Json stateInfo(Server& s) {
  manager::Manager& m = *s.Manager();
  const config::Settings settings = m.Store->Settings();
  auto sources = m.Sources();
  auto autostart = platform::autostart::Get();
  const MCPInfo mcp = s.mcpInfo();
  auto installs = m.Installs();
  auto current = m.Current();
  auto backups = m.BackupDir();

  core::Json j;
  j["version"] = core::Version();
  j["installs"] = core::Json::array();
  for (const auto& i : installs) j["installs"].push_back(installInfo(i));
  j["current"] = current.ok() ? current->Client : "";
  j["sources"] = sources;
  j["catalogs"] = m.Catalogs();
  j["wowRoot"] = settings.WoWRoot.empty() && current.ok() ? current->Root : settings.WoWRoot;
  j["channel"] = settings.Channel;
  j["checkEvery"] = settings.CheckMinutes();
  j["autostart"] = autostart;
  j["closeToTray"] = settings.TrayOnClose();
  j["mcp"] = mcp;
  j["backupDir"] = backups ? *backups : "";
  j["configDir"] = m.Store->Dir;
  // The desktop's own words for the page's texts that name it.
  j["words"] = platform::DesktopWords();
  j["pages"] = keyPages();
  // What was repaired at start (folder changes a crash cut short), told once.
  j["notices"] = m.TakeNotices();
  return j;
}

Reply handleState(Server& s, const Request&) {
  if (!s.Manager()) return noManager();
  return stateInfo(s);
}

// The page's change of the settings: the manager checks and saves it; the answer is the new state,
// which the page redraws from (also after a failure, to show what is in effect).
Reply handleSettings(Server& s, const Request& req) {
  if (!s.Manager()) return noManager();
  auto body = Body::Read(req);
  if (!body) return body.error();
  manager::SettingsChange change;
  change.WoWRoot = body->OptString("WoWRoot");
  change.Client = body->OptString("Client");
  change.Channel = body->OptString("Channel");
  change.Sources = body->OptStrings("Sources");
  change.Disabled = body->OptStrings("Disabled");
  change.Keys = body->OptStringMap("Keys");
  change.CheckEvery = body->OptInt("CheckEvery");
  change.Autostart = body->OptBool("Autostart");
  change.CloseToTray = body->OptBool("CloseToTray");
  if (body->Err()) return body->Err();
  if (core::Error err = s.Manager()->SaveSettings(change)) return err;
  return stateInfo(s);
}

// Asks a site whether the key saved for it works.
Reply handleKeyCheck(Server& s, const Request& req) {
  if (!s.Manager()) return noManager();
  auto status = s.Manager()->CheckKey(req.ctx, req.Query("source"));
  if (!status) return status.error();
  return core::Json(*status);
}

Reply handleAddons(Server& s, const Request& req) {
  if (!s.Manager()) return noManager();
  auto list = s.Manager()->List(req.ctx, req.Flag("fresh"));
  if (!list) return list.error();
  return core::Json(*list);
}

}  // namespace quorvane::server
