/*
 * Builds the table of service addresses and holds the one in use by the process. FromEnvironment
 * starts from Defaults, lays the JSON file and the two other variables over it and returns the
 * result without installing it; that takes a call to SetEndpoints. GetEndpoints hands out the
 * installed record, or creates one from the defaults if none has been set. One mutex guards the
 * swap.
 */
#include "core/endpoints.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"
#include "endpoints_defaults.h"

namespace quorvane::core {

Endpoints Endpoints::Defaults() {
  Endpoints e;
  e.CurseForgeAPI = QUORVANE_DEFAULT_CURSEFORGE_API;
  e.CurseForgeWeb = QUORVANE_DEFAULT_CURSEFORGE_WEB;
  e.CurseForgeConsole = QUORVANE_DEFAULT_CURSEFORGE_CONSOLE;
  e.CurseForgeFileDomains = Split(QUORVANE_DEFAULT_CURSEFORGE_FILE_DOMAINS, ";");
  e.WowAceWeb = QUORVANE_DEFAULT_WOWACE_WEB;
  e.WoWIAPI = QUORVANE_DEFAULT_WOWI_API;
  e.WoWIWeb = QUORVANE_DEFAULT_WOWI_WEB;
  e.WagoAPI = QUORVANE_DEFAULT_WAGO_API;
  e.WagoWeb = QUORVANE_DEFAULT_WAGO_WEB;
  e.WagoSubscribe = QUORVANE_DEFAULT_WAGO_SUBSCRIBE;
  e.WagoDomain = QUORVANE_DEFAULT_WAGO_DOMAIN;
  e.TukuiList = QUORVANE_DEFAULT_TUKUI_LIST;
  e.GitHubAPI = QUORVANE_DEFAULT_GITHUB_API;
  e.GitHubWeb = QUORVANE_DEFAULT_GITHUB_WEB;
  e.GitHubTokenPage = QUORVANE_DEFAULT_GITHUB_TOKEN_PAGE;
  e.GitHubCatalogue = QUORVANE_DEFAULT_GITHUB_CATALOGUE;
  e.BadgeHosts = Split(QUORVANE_DEFAULT_BADGE_HOSTS, ";");
  e.AppUpdate = QUORVANE_DEFAULT_APP_UPDATE;
  e.AppWebsite = QUORVANE_DEFAULT_APP_WEBSITE;
  return e;
}

namespace {

// Ties a JSON key to the member it replaces. Each table entry sets one of the two member pointers,
// and that choice also decides whether the value must be a string or an array.
struct Field {
  const char* key;
  std::string Endpoints::*text = nullptr;
  std::vector<std::string> Endpoints::*list = nullptr;
};

// The key names of QUORVANE_ENDPOINTS.
const Field kFields[] = {
    {"curseforgeApi", &Endpoints::CurseForgeAPI},
    {"curseforgeWeb", &Endpoints::CurseForgeWeb},
    {"curseforgeConsole", &Endpoints::CurseForgeConsole},
    {"curseforgeFileDomains", nullptr, &Endpoints::CurseForgeFileDomains},
    {"wowaceWeb", &Endpoints::WowAceWeb},
    {"wowiApi", &Endpoints::WoWIAPI},
    {"wowiWeb", &Endpoints::WoWIWeb},
    {"wagoApi", &Endpoints::WagoAPI},
    {"wagoWeb", &Endpoints::WagoWeb},
    {"wagoSubscribe", &Endpoints::WagoSubscribe},
    {"wagoDomain", &Endpoints::WagoDomain},
    {"tukuiList", &Endpoints::TukuiList},
    {"githubApi", &Endpoints::GitHubAPI},
    {"githubWeb", &Endpoints::GitHubWeb},
    {"githubTokenPage", &Endpoints::GitHubTokenPage},
    {"githubCatalogue", &Endpoints::GitHubCatalogue},
    {"badgeHosts", nullptr, &Endpoints::BadgeHosts},
    {"appUpdate", &Endpoints::AppUpdate},
    {"appWebsite", &Endpoints::AppWebsite},
};

// Unset and empty variables look the same to the callers, and both mean no override.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

Result<Endpoints> Endpoints::FromEnvironment() {
  Endpoints e = Defaults();
  if (std::string file = env("QUORVANE_ENDPOINTS"); !file.empty()) {
    auto text = ReadFile(file);
    if (!text) return Error::Wrap("QUORVANE_ENDPOINTS: ", text.error());
    auto j = ParseJSON(*text);
    if (!j) return Error::Wrap("QUORVANE_ENDPOINTS: ", j.error());
    if (!j->is_object()) return Error::New("QUORVANE_ENDPOINTS: not a JSON object");
    for (auto it = j->begin(); it != j->end(); ++it) {
      const Field* f = nullptr;
      for (const auto& cand : kFields) {
        if (it.key() == cand.key) f = &cand;
      }
      // An unknown key fails the whole load, so a misspelt name does not silently leave a default
      // in place. The comparison is exact, including case.
      if (!f) return Error::New("QUORVANE_ENDPOINTS: unknown key " + Quote(it.key()));
      if (f->text && it.value().is_string()) {
        e.*(f->text) = it.value().get<std::string>();
      } else if (f->list && it.value().is_array()) {
        // The new list replaces the default instead of adding to it, so an empty array clears it.
        // Elements that are not strings are dropped without an error: ["a", 1, "b"] gives a and b.
        std::vector<std::string> list;
        for (const auto& v : it.value()) {
          if (v.is_string()) list.push_back(v.get<std::string>());
        }
        e.*(f->list) = std::move(list);
      } else {
        return Error::New("QUORVANE_ENDPOINTS: wrong type for " + Quote(it.key()));
      }
    }
  }
  for (const auto& rule : Split(env("QUORVANE_CONNECT_TO"), ",")) {
    std::string_view r = TrimSpace(rule);
    // Blank rules are dropped, so "a, ,b" yields two entries.
    if (!r.empty()) e.ConnectTo.emplace_back(r);
  }
  e.CAFile = env("QUORVANE_CA_FILE");
  return e;
}

std::string Endpoints::HostOf(const std::string& address) {
  // An address that cannot be parsed gives an empty host, not an error.
  auto u = URL::Parse(address);
  return u ? ToLowerASCII(u->Hostname()) : std::string();
}

namespace {
std::mutex g_mu;
std::shared_ptr<const Endpoints> g_endpoints;
}  // namespace

const Endpoints& GetEndpoints() {
  std::lock_guard lock(g_mu);
  if (!g_endpoints) g_endpoints = std::make_shared<const Endpoints>(Endpoints::Defaults());
  // The reference stays valid after the lock is released because SetEndpoints retires a record
  // instead of freeing it. It keeps showing the old record, though, so call again after a change
  // to see the new one.
  return *g_endpoints;
}

void SetEndpoints(Endpoints e) {
  std::lock_guard lock(g_mu);
  // Earlier records stay alive: callers may still hold references to them.
  static std::vector<std::shared_ptr<const Endpoints>> retired;
  if (g_endpoints) retired.push_back(g_endpoints);
  g_endpoints = std::make_shared<const Endpoints>(std::move(e));
}

}  // namespace quorvane::core
