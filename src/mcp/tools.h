// The tool table and what a tool sees. Internal to the endpoint.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/fields.h"

namespace quorvane::manager {
struct InstallResult;
}

namespace quorvane::mcp {

class Server;

// A tool's answer: always a JSON object; or an error, which the assistant reads as the tool's
// failure.
using ToolResult = core::Result<nlohmann::ordered_json>;
using ToolFn = ToolResult (*)(Server&, const core::Context&, const nlohmann::json& args);

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  std::shared_ptr<const nlohmann::ordered_json> schema;  // JSON Schema of the arguments
  bool readOnly = false;
  bool destructive = false;
  ToolFn fn = nullptr;
};

// Every tool, in the order the assistant sees them; built once per endpoint.
std::vector<Tool> buildTools();

// A tool's arguments read the lenient way (core::Fields); errors read "неверные аргументы: ...".
class Args : public core::Fields {
 public:
  explicit Args(const nlohmann::json& args) : core::Fields(args, "неверные аргументы: ", "the arguments object") {}
};

// The tools, one function each.
ToolResult status(Server& s, const core::Context& ctx, const nlohmann::json& args);
ToolResult list(Server& s, const core::Context& ctx, const nlohmann::json& args);
ToolResult search(Server& s, const core::Context& ctx, const nlohmann::json& args);
ToolResult install(Server& s, const core::Context& ctx, const nlohmann::json& args);
ToolResult update(Server& s, const core::Context& ctx, const nlohmann::json& args);
ToolResult remove(Server& s, const core::Context& ctx, const nlohmann::json& args);
ToolResult selectClient(Server& s, const core::Context& ctx, const nlohmann::json& args);
ToolResult updateApp(Server& s, const core::Context& ctx, const nlohmann::json& args);
ToolResult listBackups(Server& s, const core::Context& ctx, const nlohmann::json& args);
ToolResult restore(Server& s, const core::Context& ctx, const nlohmann::json& args);

// Holds the busy count raised for as long as it lives (when the hook is set).
class BusyScope {
 public:
  explicit BusyScope(const Server& s);
  ~BusyScope();
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  const Server& s_;
};

// Install and update failures the user could override: the text tells the assistant how.
core::Error forceHint(const core::Error& err);
// What an install, update or restore put in place: "name", "version", "folders", and "backup" and
// "note" when not empty.
nlohmann::ordered_json installedJSON(const manager::InstallResult& r);
// The installed set changed: tells the page when the hook is set.
void changed(const Server& s);

}  // namespace quorvane::mcp
