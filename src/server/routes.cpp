#include "server/routes.h"

#include "core/json.h"
#include "server/server.h"

namespace quorvane::server {

namespace {
// Every JSON route of the page. GET routes also answer HEAD.
const Route kRoutes[] = {
    {"GET", "/api/ping", handlePing},
};
}  // namespace

std::span<const Route> Routes() { return kRoutes; }

Reply handlePing(Server& s, const Request&) {
  s.Ping();
  return core::Json();
}

}  // namespace quorvane::server
