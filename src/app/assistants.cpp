#include "app/assistants.h"

#include <fmt/format.h>

#include <thread>

#include "config/store.h"
#include "manager/manager.h"
#include "mcp/mcp.h"
#include "server/http/http.h"
#include "server/server.h"

namespace quorvane::app {

std::function<void()> startMCP(std::shared_ptr<manager::Manager> m, std::shared_ptr<server::Server> srv, int port) {
  const std::string url = fmt::format("http://127.0.0.1:{}{}", port, "/mcp");
  auto token = m->Store->MCPToken();
  if (!token) {
    srv->SetMCP(url, "", false, "не удалось создать токен: " + token.error().text());
    return [] {};
  }
  auto listener = mcp::Server::Listen(port);
  if (!listener) {
    // Whatever the reason, the likely one is a copy of the program already holding the port.
    srv->SetMCP(url, *token, false, fmt::format("порт {} занят: возможно, запущена другая копия программы", port));
    return [] {};
  }
  std::shared_ptr<server::http::Listener> l = std::move(*listener);
  mcp::Hooks hooks;
  hooks.Changed = [srv] { srv->NotifyChanged(); };
  hooks.Busy = [srv](int delta) { srv->Busy(delta); };
  hooks.UpdateApp = [srv](const core::Context& ctx) { return srv->UpdateApp(ctx); };
  std::shared_ptr<mcp::Server> endpoint = mcp::Server::New(m.get(), *token, port, std::move(hooks));
  srv->SetMCP(url, *token, true, "");
  // The serving thread keeps the endpoint and the manager alive while requests still run; it ends
  // once the listener is closed.
  std::thread([endpoint, l, m] { (void)endpoint->Serve(*l); }).detach();
  return [l] { l->Close(); };
}

}  // namespace quorvane::app
