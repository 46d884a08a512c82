// JSON-RPC 2.0 on the endpoint: single messages and batches, the handshake, the tool list and tool
// calls. Tool failures are tool results, never protocol errors.
#include <optional>

#include "core/json.h"
#include "core/strings.h"
#include "core/version.h"
#include "mcp/mcp.h"
#include "mcp/rpc.h"
#include "mcp/tools.h"

namespace quorvane::mcp {

namespace {

using core::Json;
using core::Value;

// Turns one POST body into one Answer. HandleBody parses the body and gives each message to
// handle, which filters out notifications and client replies, sends requests through call to the
// code for their method, and has response wrap the Outcome. Failures take two roads: fail makes a
// protocol error with a code, while run turns a tool's error into an ordinary result marked
// isError. Nothing here records that the handshake took place, so tools/list and tools/call work
// without an earlier initialize.
constexpr const char* kInstructions =
    "Quorvane manages the World of Warcraft addons on this computer (WoW Forever first). Install, update and remove "
    "addons through these tools, not by copying folders or another addon manager: the program keeps backups and its "
    "own record of where each addon comes from. Start with get_status and list_addons; install_addon takes the "
    "address of an addon page on CurseForge, WowAce, WoWInterface or GitHub. Addon folders that are links or git "
    "checkouts are development copies and are never touched.";

// A JSON-RPC error: its code and message.
struct RPCError {
  int code;
  std::string message;
};

// A method's answer: its result, or a protocol error.
struct Outcome {
  // Stays null when error is set; response then ignores it.
  Json result;
  std::optional<RPCError> error;
};

Outcome fail(int code, std::string message) { return Outcome{Json(), RPCError{code, std::move(message)}}; }

// Writes either "error" or "result", never both, as JSON-RPC demands. The id goes back as it was
// sent, whatever its type; a null Value stands for a message whose id could not be used.
Json response(const Value& id, const Outcome& o) {
  Json j{{"jsonrpc", "2.0"}, {"id", Json(id)}};
  if (o.error) {
    j["error"] = Json{{"code", o.error->code}, {"message", o.error->message}};
  } else {
    j["result"] = o.result;
  }
  return j;
}

// Also used for valid JSON of the wrong shape, such as a bare number or a message whose method is
// not a string.
Json parseError() { return response(Value(), fail(-32700, "неверный JSON")); }

// Starts from the preferred version and leaves it only for an exact match: asking for "2025-03-26"
// returns "2025-03-26", while an unknown, missing or non-string version gets "2025-11-25".
Json initialize(const Value* params) {
  std::string_view version = kProtocolVersions[0];
  if (params && params->is_object()) {
    const Value* asked = core::Find(*params, "protocolVersion");
    if (asked && asked->is_string()) {
      for (std::string_view v : kProtocolVersions) {
        if (asked->get_ref<const std::string&>() == v) version = v;
      }
    }
  }
  return Json{{"protocolVersion", version},
              {"capabilities", Json{{"tools", Json{{"listChanged", false}}}}},
              {"serverInfo", Json{{"name", "quorvane"}, {"title", "Quorvane"}, {"version", core::Version()}}},
              {"instructions", kInstructions}};
}

// The schema pointer is followed without a test, so each Tool must have one. idempotentHint
// repeats readOnly, so a changing tool is announced as not idempotent.
Json toolList(std::span<const Tool> tools) {
  Json list = Json::array();
  for (const Tool& t : tools) {
    list.push_back(Json{{"name", t.name},
                        {"title", t.title},
                        {"description", t.description},
                        {"inputSchema", *t.schema},
                        {"annotations", Json{{"title", t.title},
                                             {"readOnlyHint", t.readOnly},
                                             {"destructiveHint", t.destructive},
                                             {"idempotentHint", t.readOnly},
                                             {"openWorldHint", true}}}});
  }
  return Json{{"tools", std::move(list)}};
}

}  // namespace

// One tool call: its answer as indented text with sorted keys and, for an object, as structured
// content too; its failure as a result marked isError.
Json run(Server& s, const core::Context& ctx, const Value* arguments, const Tool& tool) {
  // Static because args may refer to it for the whole call. Absent and null arguments both become
  // an empty object; any other value reaches the tool as it came.
  static const Value kEmpty = Value::object();
  const Value& args = arguments && !arguments->is_null() ? *arguments : kEmpty;
  ToolResult r = tool.fn(s, ctx, args);
  if (!r) {
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", r.error().text()}}})}, {"isError", true}};
  }
  // The sorting happens in this copy: Value keeps object keys in order of name, Json in order of
  // insertion. Parentheses are used because braces could wrap the value in an array.
  const Value sorted(*r);
  // Invalid UTF-8 in a tool's answer is replaced; the library's default handler would throw
  // instead.
  Json j{{"content", Json::array({Json{{"type", "text"},
                                       {"text", sorted.dump(1, ' ', false, Value::error_handler_t::replace)}}})}};
  if (sorted.is_object()) j["structuredContent"] = Json(sorted);
  return j;
}

namespace {

Outcome call(Server& s, const core::Context& ctx, const std::string& method, const Value* params) {
  if (method == "ping") return Outcome{Json::object(), std::nullopt};
  if (method == "initialize") return Outcome{initialize(params), std::nullopt};
  if (method == "tools/list") return Outcome{toolList(s.Tools()), std::nullopt};
  if (method == "tools/call") {
    // Absent params do not decode; null ones decode to no name.
    if (!params || !(params->is_object() || params->is_null())) return fail(-32602, "неверные параметры");
    // A missing or null name stays empty, matches no tool in the table and ends in the "no such
    // tool" error below.
    std::string name;
    const Value* arguments = nullptr;
    if (params->is_object()) {
      const Value* n = core::Find(*params, "name");
      if (n && !n->is_null() && !n->is_string()) return fail(-32602, "неверные параметры");
      if (n && n->is_string()) name = n->get<std::string>();
      arguments = core::Find(*params, "arguments");
    }
    for (const Tool& t : s.Tools()) {
      if (t.name == name) return Outcome{run(s, ctx, arguments, t), std::nullopt};
    }
    return fail(-32602, "нет инструмента " + name);
  }
  return fail(-32601, "метод не поддерживается: " + method);
}

}  // namespace

std::optional<Json> handle(Server& s, const core::Context& ctx, const Value& msg) {
  // A null message passes and is read as one with no members, so it ends at the -32600 answer
  // below.
  if (!msg.is_object() && !msg.is_null()) return parseError();
  const Value* id = msg.is_object() ? core::Find(msg, "id") : nullptr;
  const Value* method = msg.is_object() ? core::Find(msg, "method") : nullptr;
  if (method && !method->is_null() && !method->is_string()) return parseError();
  const Value* params = msg.is_object() ? core::Find(msg, "params") : nullptr;
  // An explicit null id counts as no id. A tools/call sent that way is a notification: handle
  // returns before call, and the tool does not run.
  const bool has_id = id && !id->is_null();
  const std::string name = method && method->is_string() ? method->get<std::string>() : "";
  if (!name.empty()) {
    // A notification: accepted, never answered, whatever it says.
    if (!has_id) return std::nullopt;
    return response(*id, call(s, ctx, name, params));
  }
  // A client's answer to the server: nothing to do.
  if (has_id) return std::nullopt;
  return response(Value(), fail(-32600, "нет метода"));
}

Answer Server::HandleBody(const core::Context& ctx, std::string_view body) {
  auto text = [](const Json& j) { return core::DumpJSON(j) + "\n"; };
  body = core::TrimSpace(body);
  if (body.starts_with('[')) {
    auto batch = core::ParseJSON(body);
    // An unreadable or empty batch fails as a whole with 400. A bad message inside a readable
    // batch only gets its own error entry, and the others still run.
    if (!batch || !batch->is_array() || batch->empty()) return Answer{400, text(parseError())};
    Json answers = Json::array();
    // Messages run one after another, and answers keep their order. Three messages with a
    // notification in the middle give two answers.
    for (const Value& msg : *batch) {
      if (auto r = handle(*this, ctx, msg)) answers.push_back(std::move(*r));
    }
    // With nothing to answer, the status is 202 with no body, not an empty array.
    if (answers.empty()) return Answer{202, ""};
    return Answer{200, text(answers)};
  }
  auto msg = core::ParseJSON(body);
  // Unlike a broken batch, a broken single message is answered with status 200 and the error in
  // the JSON.
  if (!msg) return Answer{200, text(parseError())};
  auto r = handle(*this, ctx, *msg);
  if (!r) return Answer{202, ""};
  return Answer{200, text(*r)};
}

}  // namespace quorvane::mcp
