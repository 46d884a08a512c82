// One JSON-RPC message of the endpoint. Internal; tests and the fuzz target reach it through
// Server::HandleBody.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>

#include "core/context.h"

namespace quorvane::mcp {

class Server;
struct Tool;

// The response to one decoded message, or none (a notification, or a client's own response).
std::optional<nlohmann::ordered_json> handle(Server& s, const core::Context& ctx, const nlohmann::json& msg);
// One tool call as the "tools/call" result.
nlohmann::ordered_json run(Server& s, const core::Context& ctx, const nlohmann::json* arguments, const Tool& tool);

}  // namespace quorvane::mcp
