// The assistants' endpoint: JSON-RPC 2.0 over HTTP POST to "/mcp" on 127.0.0.1, answered with plain
// JSON. Each request must be addressed to the endpoint by its own host name, come from no web
// page and carry the MCP token as a bearer token. It answers the handshake, lists its tools and
// runs them with the same manager operations the page uses.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "manager/appupdate.h"

namespace quorvane::manager {
class Manager;
}
namespace quorvane::server::http {
class Listener;
}

namespace quorvane::mcp {

// Calls into the local server; any of them may be absent.
struct Hooks {
  std::function<void()> Changed;  // the installed set changed: the page reads its list again
  std::function<void(int)> Busy;  // a change of the count of operations not to be cut short
  std::function<core::Result<manager::AppRelease>(const core::Context&)> UpdateApp;
};

// The protocol versions spoken, preferred first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// An answer to one POST body: the status, and the JSON text (empty for none).
struct Answer {
  int status = 200;
  std::string body;
};

struct Tool;

class Server {
 public:
  // The endpoint over the manager, for the given token and port (the port only names the
  // endpoint in the Host check; Listen binds it).
  static std::unique_ptr<Server> New(manager::Manager* m, std::string token, int port, Hooks hooks);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port.
  static core::Result<std::unique_ptr<server::http::Listener>> Listen(int port);
  // Serves on the calling thread until the listener is closed; no error when it was closed.
  core::Error Serve(server::http::Listener& listener);

  // One POST body that passed the HTTP checks: a message or a batch of them.
  Answer HandleBody(const core::Context& ctx, std::string_view body);

  manager::Manager& Manager() const { return *m_; }
  const Hooks& hooks() const { return hooks_; }
  std::span<const Tool> Tools() const;

 private:
  Server() = default;
  manager::Manager* m_ = nullptr;
  std::string token_;
  std::string port_;  // decimal digits
  Hooks hooks_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::mcp
