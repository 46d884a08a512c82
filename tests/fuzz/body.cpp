// A request body from the page: any bytes must read as a body or an error, and every field getter
// a handler may call must answer (a value, nothing, or the first wrong type), never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.h"
#include "server/routes.h"

namespace {

using quorvane::server::Body;

void readAll(Body& b, std::string_view name) {
  (void)b.String(name);
  (void)b.Bool(name);
  (void)b.OptString(name);
  (void)b.OptBool(name);
  (void)b.OptInt(name);
  (void)b.OptStrings(name);
  (void)b.OptStringMap(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  server::http::Request raw;
  raw.method = "POST";
  raw.body.assign(reinterpret_cast<const char*>(data), size);
  server::Request req{raw, {}};
  auto body = Body::Read(req);
  if (!body) return 0;
  // The names the routes read, and every name the body itself carries.
  for (const char* name : {"force", "ignored", "Autostart", "CloseToTray", "CheckEvery", "Channel", "Client", "WoWRoot",
                           "Keys", "Disabled", "Sources", "Target", "URL", "id", "key", "op", "source"}) {
    readAll(*body, name);
  }
  if (auto v = core::ParseJSON(raw.body); v && v->is_object()) {
    for (const auto& [k, _] : v->items()) readAll(*body, k);
  }
  (void)body->Err().text();
  return 0;
}
