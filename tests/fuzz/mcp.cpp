// Any POST body an assistant may send: one message or a batch, any method, any tool with any
// arguments. It must give an answer (or none, for notifications) that is JSON-RPC, never a crash,
// a hang or a change on disk. The manager stands on an empty folder with no game and no site, so
// the tools run their argument checks and fail where a client would be needed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/store.h"
#include "core/json.h"
#include "manager/manager.h"
#include "mcp/mcp.h"
#include "source/http/http.h"

namespace {

using namespace quorvane;

struct World {
  std::shared_ptr<config::Store> store;
  std::unique_ptr<manager::Manager> m;
  std::unique_ptr<mcp::Server> endpoint;
  World() {
    std::string t = (std::filesystem::temp_directory_path() / "quorvane-fuzz-mcp-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(t.data());
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "WINEPREFIX"}) {
      ::setenv(var, (dir / "home").c_str(), 1);
    }
    store = *config::Store::Open((dir / "data").string());
    (void)store->Claim();
    m = std::make_unique<manager::Manager>(store, source::NewClient(dir / "cache", "fuzz"), manager::Sites::Adapters{});
    mcp::Hooks hooks;
    hooks.Busy = [](int) {};
    hooks.Changed = [] {};
    endpoint = mcp::Server::New(m.get(), "token", 47616, hooks);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  std::string body(reinterpret_cast<const char*>(data), size);
  mcp::Answer a = w.endpoint->HandleBody(core::Context::Background(), body);
  if (a.status == 202) {
    if (!a.body.empty()) __builtin_trap();
    return 0;
  }
  if (a.status != 200 && a.status != 400) __builtin_trap();
  auto v = core::ParseJSON(a.body);
  if (!v) __builtin_trap();
  auto check = [](const core::Value& r) {
    if (!r.is_object() || core::GetString(r, "jsonrpc") != "2.0" || !r.contains("id")) __builtin_trap();
    if (r.contains("result") == r.contains("error")) __builtin_trap();
  };
  if (v->is_array()) {
    for (const auto& r : *v) check(r);
  } else {
    check(*v);
  }
  return 0;
}
