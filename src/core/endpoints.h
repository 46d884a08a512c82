// Addresses of every outside service, with compiled-in defaults, and the three development
// variables that point the program at fake sites in tests.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace quorvane::core {

struct Endpoints {
  std::string CurseForgeAPI;                       // ends in "/v1"
  std::string CurseForgeWeb;                       // project pages: + "/wow/addons/" + slug
  std::string CurseForgeConsole;                   // named in messages only
  std::vector<std::string> CurseForgeFileDomains;  // registered domains that may receive the key
  std::string WowAceWeb;
  std::string WoWIAPI;  // ends in "/v3/game/WOW"
  std::string WoWIWeb;
  std::string WagoAPI;  // ends in "/api/external"
  std::string WagoWeb;
  std::string WagoSubscribe;
  std::string WagoDomain;
  std::string TukuiList;  // ends in "/v1/addons"
  std::string GitHubAPI;
  std::string GitHubWeb;
  std::string GitHubTokenPage;
  std::string GitHubCatalogue;
  std::vector<std::string> BadgeHosts;
  std::string AppUpdate;
  std::string AppWebsite;

  // Development only (environment): QUORVANE_CONNECT_TO rules "HOST:PORT:TARGET_HOST:TARGET_PORT"
  // and QUORVANE_CA_FILE, one extra PEM file of trusted certificates.
  std::vector<std::string> ConnectTo;
  std::string CAFile;

  // The compiled-in defaults.
  static Endpoints Defaults();
  // Defaults, then QUORVANE_ENDPOINTS (a JSON file whose keys replace fields), QUORVANE_CONNECT_TO
  // and QUORVANE_CA_FILE from the environment.
  static Result<Endpoints> FromEnvironment();
  // Host name (lower case, no port) of one of the addresses above.
  static std::string HostOf(const std::string& address);
};

// The process's endpoints. Set once at start-up (tests may set them before using a component).
const Endpoints& GetEndpoints();
void SetEndpoints(Endpoints e);

}  // namespace quorvane::core
