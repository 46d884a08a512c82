// The state record that the page draws from, and saving the settings the page changes.
#include <algorithm>
#include <array>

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
#include "wow/flavor.h"

namespace quorvane::server {

namespace {

core::Json installInfo(const wow::Install& i) {
  return core::Json{{"client", i.Client},   {"flavor", i.Flavor.ID}, {"name", i.Flavor.Name},
                    {"version", i.Version}, {"dir", i.Dir},          {"addonsDir", i.AddOnsDir}};
}

// The sites' own pages the settings link to, where a player gets a key.
core::Json keyPages() {
  const core::Endpoints& e = core::GetEndpoints();
  return core::Json{{"curseforgeConsole", e.CurseForgeConsole},
                    {"wagoSubscribe", e.WagoSubscribe},
                    {"githubTokenPage", e.GitHubTokenPage}};
}

core::Error noManager() { return core::Error::New("нет доступа к менеджеру аддонов"); }

}  // namespace

core::Json stateInfo(Server& s) {
  manager::Manager& m = *s.Manager();
  const config::Settings settings = m.Store->Settings();
  auto sources = m.Sources();
  auto autostart = platform::autostart::Get();
  // The assistant endpoint reports what its start recorded once the server keeps that record;
  // until then it is shown as not running.
  core::Json mcp{{"url", ""}, {"running", false}};
  auto installs = m.Installs();
  auto current = m.Current();
  auto backups = m.BackupDir();

  core::Json j;
  j["version"] = core::kVersion;
  j["installs"] = core::Json::array();
  for (const auto& i : installs) j["installs"].push_back(installInfo(i));
  j["current"] = current.ok() ? current->Client : "";
  j["sources"] = sources;
  j["catalogs"] = core::Json::array();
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
  return j;
}

Reply handleState(Server& s, const Request&) {
  if (!s.Manager()) return noManager();
  return stateInfo(s);
}

// Checks and saves a settings change, in this order; the first failure ends it. A failure of the
// interval or game folder changes nothing; one of start-at-logon or a key comes after the
// settings were saved.
Reply handleSettings(Server& s, const Request& req) {
  if (!s.Manager()) return noManager();
  manager::Manager& m = *s.Manager();
  auto body = Body::Read(req);
  if (!body) return body.error();
  auto root = body->OptString("WoWRoot");
  auto client = body->OptString("Client");
  auto channel = body->OptString("Channel");
  auto sources = body->OptStrings("Sources");
  auto disabled = body->OptStrings("Disabled");
  auto keys = body->OptStringMap("Keys");
  auto check_every = body->OptInt("CheckEvery");
  auto autostart = body->OptBool("Autostart");
  auto close_to_tray = body->OptBool("CloseToTray");
  if (body->Err()) return body->Err();

  if (check_every) {
    static constexpr std::array<std::int64_t, 6> kAllowed{0, 15, 30, 60, 180, 360};
    if (std::find(kAllowed.begin(), kAllowed.end(), *check_every) == kAllowed.end()) {
      return core::Error::New("недопустимый интервал проверки");
    }
  }
  if (root) {
    *root = std::string(core::TrimSpace(*root));
    if (!root->empty()) {
      std::string game = wow::NormalizeRoot(*root);
      if (game.empty() || wow::Installs(game).empty()) {
        return core::Error::New("в этой папке не найден клиент World of Warcraft");
      }
      *root = game;
    }
  }

  auto err = m.Store->Update([&](config::Settings& st) {
    if (root) st.WoWRoot = *root;
    if (client) st.Client = *client;
    if (channel) st.Channel = *channel;
    if (sources) st.Sources = *sources;  // the store puts the missing known sites back
    if (disabled) st.Disabled = *disabled;
    if (close_to_tray) st.CloseToTray = *close_to_tray;
    // 0 in the file means "the default"; "never" is stored as -1.
    if (check_every) st.CheckEvery = *check_every == 0 ? -1 : static_cast<int>(*check_every);
  });
  if (err) return err;

  if (autostart) {
    if (auto e = platform::autostart::Set(*autostart)) return e;
  }
  if (keys) {
    for (const auto& [site, value] : *keys) {
      if (site != "curseforge" && site != "wago" && site != "github") continue;
      if (auto e = m.Store->SetKey(site, value)) return e;
    }
  }
  // Sites, keys, channel or client may have changed: earlier look-ups no longer hold.
  m.ForgetCache();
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
