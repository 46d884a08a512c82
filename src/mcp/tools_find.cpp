// search_addons and installing from a page address.
#include "core/json.h"
#include "core/strings.h"
#include "mcp/find.h"
#include "mcp/mcp.h"
#include "mcp/tools.h"

namespace quorvane::mcp {

namespace {

constexpr const char* kNoSearch = "поиск пока недоступен";

}  // namespace

ToolResult search(Server&, const core::Context&, const core::Value& args) {
  Args a(args);
  const std::string query = a.String("query");
  (void)a.Bool("include_incompatible");
  (void)a.Int("limit");
  if (a.Err()) return a.Err();
  if (core::TrimSpace(query).empty()) return core::Error::New("пустой запрос");
  // The manager cannot search the sites yet.
  return core::Error::New(kNoSearch);
}

core::Result<Pick> pickFromPage(Server&, const core::Context&, const std::string&) {
  return core::Error::New(kNoSearch);
}

}  // namespace quorvane::mcp
