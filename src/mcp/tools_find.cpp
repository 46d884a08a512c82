// search_addons and installing from a page address.
#include "core/json.h"
#include "mcp/find.h"
#include "mcp/mcp.h"
#include "mcp/tools.h"

namespace quorvane::mcp {

ToolResult search(Server&, const core::Context&, const core::Value&) {
  return core::Error::New("поиск пока недоступен");
}

core::Result<Pick> pickFromPage(Server&, const core::Context&, const std::string&) {
  return core::Error::New("поиск пока недоступен");
}

}  // namespace quorvane::mcp
