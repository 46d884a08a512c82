// Starting the assistants' endpoint beside the local server.
#pragma once

#include <functional>
#include <memory>

namespace quorvane::manager {
class Manager;
}
namespace quorvane::server {
class Server;
}

namespace quorvane::app {

// Starts the endpoint on 127.0.0.1:port on a thread of its own and returns the function that
// closes its listener. Never fails: why the endpoint does not run is recorded in the server's
// MCP information, which the settings page shows.
std::function<void()> startMCP(std::shared_ptr<manager::Manager> m, std::shared_ptr<server::Server> srv, int port);

}  // namespace quorvane::app
