// The assistants' endpoint: its HTTP guard over a real listener, JSON-RPC messages and batches,
// the handshake and the tool list, and every tool over a real manager with fake sites.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/json.h"
#include "core/strings.h"
#include "manager/ops_fixture.h"
#include "manager/table_catalog.h"
#include "mcp/mcp.h"
#include "server/http/http.h"
#include "server/server.h"
#include "support/raw_client.h"

namespace quorvane::mcp {
namespace {

namespace fs = std::filesystem;
using core::Value;
using manager::MakeZip;
using manager::TOC;
using manager::Tree;

// Given to each endpoint but the one in AnEmptyTokenAdmitsNobody; the HTTP tests send it back in
// the Authorization header, and the wrong-token case is this value with one character added.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// Runs the endpoint over the manager from OpsTest and counts what it reports through its hooks.
// Tests talk to it through Tool for calls that must succeed, Failure for calls that must fail, and
// Post for bare messages; all three end in HandleBody, so the HTTP guard plays no part here.
class EndpointTest : public manager::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    hooks.Changed = [this] { ++changes; };
    // Tracks the running count and its highest value. An operation that raises and lowers the
    // count leaves busy at 0 and busy_peak at 1, so the peak shows that it was ever raised. When
    // the exchange fails it reloads seen, and the loop ends once the stored peak is at least now.
    hooks.Busy = [this](int d) {
      int now = busy += d;
      int seen = busy_peak.load();
      while (now > seen && !busy_peak.compare_exchange_weak(seen, now)) {
      }
    };
  }
  // Made on first use, so a test can still set hooks before its first call. Once made, the
  // endpoint keeps the hooks it was given; a test that changes them later must reset endpoint
  // first. No listener is opened for the port passed here.
  Server& S() {
    if (!endpoint) endpoint = Server::New(&M(), kToken, 47616, hooks);
    return *endpoint;
  }
  // One POST body; the answer's JSON (null for none).
  Value Post(const std::string& body, int want_status = 200) {
    Answer a = S().HandleBody(ctx, body);
    // EXPECT and not ASSERT, since gtest allows ASSERT only in functions that return void. A wrong
    // status is therefore noted and the body is still examined.
    EXPECT_EQ(a.status, want_status) << body;
    // An empty body is a valid outcome, the one for notifications; any other answer must be JSON
    // ending in a newline.
    if (a.body.empty()) return Value();
    EXPECT_TRUE(a.body.ends_with("\n"));
    auto v = core::ParseJSON(a.body);
    EXPECT_TRUE(v.ok()) << a.body;
    return v.ok() ? *v : Value();
  }
  // A tool call's result object ("content", "isError", "structuredContent").
  Value Call(const std::string& tool, const std::string& args = "{}") {
    // Both strings are pasted in as they are: tool must need no JSON escaping, and args must
    // itself be JSON text. That is what lets tests pass null or an array where an object is
    // expected.
    Value r = Post(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" +
                   args + "}}");
    // The id must come back unchanged, 7 for 7, or the answer does not belong to this call.
    EXPECT_EQ(r["id"], 7);
    return r["result"];
  }
  // A tool's answer, which must have succeeded.
  Value Tool(const std::string& tool, const std::string& args = "{}") {
    Value r = Call(tool, args);
    // Success is shown by the absence of isError, not by a false value, so a tool answer that
    // carried "isError": false would fail here.
    EXPECT_FALSE(r.contains("isError")) << tool << ": " << r.dump();
    // The text is the same object, indented by one blank with its keys in order.
    EXPECT_EQ(r["content"][0]["text"], r["structuredContent"].dump(1));
    return r["structuredContent"];
  }
  // A tool's failure text, which must have failed.
  std::string Failure(const std::string& tool, const std::string& args = "{}") {
    // A tool's failure is still a JSON-RPC result: Post expects status 200 and the text sits in
    // the content, with isError set and no structuredContent beside it.
    Value r = Call(tool, args);
    EXPECT_EQ(r["isError"], true) << tool << ": " << r.dump();
    EXPECT_FALSE(r.contains("structuredContent"));
    return r["content"][0]["text"].get<std::string>();
  }

  Hooks hooks;
  // Atomic because the HTTP tests serve the endpoint from a second thread. These and hooks are
  // declared before endpoint, so endpoint is destroyed first and its hooks cannot touch counters
  // that are already gone.
  std::atomic<int> changes{0}, busy{0}, busy_peak{0};
  std::unique_ptr<Server> endpoint;
};

// ---- JSON-RPC ----

TEST_F(EndpointTest, MessagesAndBatches) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string want;  // the answer's compact JSON; empty for none
  };
  // The brackets balance, 5000 opened and 5000 closed, so the text is well-formed JSON and the
  // depth alone is what gets it refused.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // An id that is missing or null makes a message with a method a notification: 202 and no body,
  // even for tools/call. Without a method or a result the message is answered with -32600. Text
  // that cannot be read gives -32700 with a null id, under status 200 for a single message but 400
  // for an empty or broken batch. A batch answers its elements one by one, leaving notifications
  // out, so a batch made only of them gets 202. Tool names are matched exactly: Get_Status is
  // unknown.
  const Case cases[] = {
      {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 200, R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"string id kept", R"( {"jsonrpc":"2.0","id":"a-1","method":"ping"} )", 200,
       R"({"jsonrpc":"2.0","id":"a-1","result":{}})"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
      {"notification with null id", R"({"jsonrpc":"2.0","id":null,"method":"tools/call"})", 202, ""},
      {"client's response", R"({"jsonrpc":"2.0","id":4,"result":{}})", 202, ""},
      {"no method", R"({"jsonrpc":"2.0"})", 200,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"нет метода"}})"},
      {"unknown method", R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})", 200,
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"метод не поддерживается: resources/list"}})"},
      {"malformed", R"({"jsonrpc":"2.0","id":1,"method":)", 200,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"неверный JSON"}})"},
      {"empty body", "  ", 200, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"неверный JSON"}})"},
      {"not an object", "42", 200, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"неверный JSON"}})"},
      {"method of the wrong type", R"({"id":1,"method":5})", 200,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"неверный JSON"}})"},
      {"nested too deep", R"({"id":1,"method":"ping","params":)" + deep + "}", 200,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"неверный JSON"}})"},
      {"batch", R"([{"jsonrpc":"2.0","method":"notifications/initialized"},{"jsonrpc":"2.0","id":3,"method":"ping"}])",
       200, R"([{"jsonrpc":"2.0","id":3,"result":{}}])"},
      {"batch of notifications", R"([{"method":"a"},{"method":"b"}])", 202, ""},
      {"batch with a bad element", R"([7,{"id":1,"method":"ping"}])", 200,
       R"([{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"неверный JSON"}},{"jsonrpc":"2.0","id":1,"result":{}}])"},
      {"empty batch", "[]", 400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"неверный JSON"}})"},
      {"broken batch", "[{", 400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"неверный JSON"}})"},
      {"call without params", R"({"id":5,"method":"tools/call"})", 200,
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"неверные параметры"}})"},
      {"call with a name of the wrong type", R"({"id":5,"method":"tools/call","params":{"name":1}})", 200,
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"неверные параметры"}})"},
      {"unknown tool", R"({"id":6,"method":"tools/call","params":{"name":"Get_Status"}})", 200,
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"нет инструмента Get_Status"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value got = Post(c.body, c.status);
    // An empty want stands for no body at all, which Post turns into null. Otherwise both sides
    // are compared as parsed JSON, so the spacing of the answer does not matter.
    if (c.want.empty()) {
      EXPECT_TRUE(got.is_null()) << got.dump();
    } else {
      EXPECT_EQ(got, Value::parse(c.want));
    }
  }
}

TEST_F(EndpointTest, HandshakeNegotiatesTheVersion) {
  // A version on the endpoint's list is echoed back. An unknown one, one of the wrong type, or
  // params that are not even an object fall back to 2025-11-25 instead of failing the handshake.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"1999-01-01"})", "2025-11-25"},
      {R"({"protocolVersion":7})", "2025-11-25"},
      {R"("nonsense")", "2025-11-25"},
  };
  for (const auto& [params, want] : cases) {
    // The params are pasted in as JSON text, so the last case sends a bare string where an object
    // belongs.
    Value r = Post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + params + "}")["result"];
    EXPECT_EQ(r["protocolVersion"], want) << params;
    EXPECT_EQ(r["capabilities"], Value::parse(R"({"tools":{"listChanged":false}})"));
    EXPECT_EQ(r["serverInfo"]["name"], "quorvane");
    EXPECT_EQ(r["serverInfo"]["title"], "Quorvane");
    EXPECT_TRUE(r["instructions"].get<std::string>().starts_with("Quorvane manages the World of Warcraft addons"));
  }
}

TEST_F(EndpointTest, ToolListNamesSchemasAndHints) {
  Value tools = Post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  // The order is part of the check, and the index-based checks further down rely on it: 0 is
  // get_status, 2 search_addons, 3 install_addon, 9 restore_addon. A tool added in the middle
  // means renumbering them.
  EXPECT_EQ(names,
            (std::vector<std::string>{"get_status", "list_addons", "search_addons", "install_addon", "update_addons",
                                      "remove_addon", "select_client", "update_app", "list_backups", "restore_addon"}));
  for (const auto& t : tools) {
    SCOPED_TRACE(t["name"].get<std::string>());
    EXPECT_EQ(t["inputSchema"]["type"], "object");
    // Clients are told that no further arguments exist, although a call that sends unknown ones is
    // still accepted, as ArgumentsAreCheckedBeforeAnythingRuns shows.
    EXPECT_EQ(t["inputSchema"]["additionalProperties"], false);
    EXPECT_EQ(t["annotations"]["title"], t["title"]);
    // Tied together for the whole list: a tool is announced as repeatable without effect exactly
    // when it only reads.
    EXPECT_EQ(t["annotations"]["idempotentHint"], t["annotations"]["readOnlyHint"]);
    EXPECT_EQ(t["annotations"]["openWorldHint"], true);
  }
  // Gives the read-only and destructive hints of the tool at position i, in that order. Installing
  // is neither, (false, false), while removing and restoring are destructive, (false, true).
  auto hints = [&](int i) {
    return std::pair{tools[i]["annotations"]["readOnlyHint"].get<bool>(),
                     tools[i]["annotations"]["destructiveHint"].get<bool>()};
  };
  EXPECT_EQ(hints(0), std::pair(true, false));
  EXPECT_EQ(hints(2), std::pair(true, false));
  EXPECT_EQ(hints(3), std::pair(false, false));
  EXPECT_EQ(hints(5), std::pair(false, true));
  EXPECT_EQ(hints(8), std::pair(true, false));
  EXPECT_EQ(hints(9), std::pair(false, true));
  EXPECT_EQ(tools[9]["inputSchema"]["required"], Value::array({"backup"}));
  EXPECT_EQ(tools[2]["inputSchema"]["required"], Value::array({"query"}));
  EXPECT_EQ(tools[3]["inputSchema"]["properties"]["source"]["enum"],
            Value::parse(R"(["curseforge","wago","wowi","github","tukui"])"));
  EXPECT_EQ(tools[4]["inputSchema"]["properties"]["keys"]["items"], Value::parse(R"({"type":"string"})"));
  // A tool without arguments still has a properties object, only an empty one, and leaves out
  // required instead of sending an empty list.
  EXPECT_EQ(tools[0]["inputSchema"]["properties"], Value::object());
  EXPECT_FALSE(tools[0]["inputSchema"].contains("required"));
  EXPECT_TRUE(
      tools[7]["description"].get<std::string>().starts_with("Downloads the newest version of the program from "));
}

// ---- tools ----

TEST_F(EndpointTest, InstallUpdateAndRemoveChangeTheFoldersAndTellThePage) {
  Publish("100", "1.0", {{"Foo/Foo.toc", TOC("Foo", "1.0")}, {"Foo/Foo.lua", "-- one"}});
  // The blanks around the id are trimmed: " 100 " comes back as "100" in the answer.
  Value r = Tool("install_addon", R"({"source":"wowi","id":" 100 ","force":false})");
  // Compared as a whole, so it also shows that a first install reports no backup: no earlier
  // folder had to be put aside.
  EXPECT_EQ(r, Value::parse(R"({"name":"Addon 100","version":"1.0","folders":["Foo"],"source":"wowi","id":"100"})"));
  EXPECT_TRUE(fs::exists(fs::path(AddOnsDir()) / "Foo" / "Foo.toc"));
  // One finished install tells the page once, raises the busy count to 1 and brings it back to 0.
  // The count returning to 0 matters because the local server refuses program updates while it is
  // held.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(busy_peak, 1);
  EXPECT_EQ(busy, 0);

  Publish("100", "2.0", {{"Foo/Foo.toc", TOC("Foo", "2.0")}, {"Foo/Foo.lua", "-- two"}});
  r = Tool("update_addons", R"({"keys":["foo","missing"]})");
  // Only addons really updated are counted. The unknown key gets its own entry with an error, in
  // the order the keys were given, and does not turn the whole call into a failure.
  EXPECT_EQ(r["updated"], 1);
  ASSERT_EQ(r["results"].size(), 2u);
  EXPECT_EQ(r["results"][0]["key"], "foo");
  EXPECT_EQ(r["results"][0]["from"], "1.0");
  EXPECT_EQ(r["results"][0]["version"], "2.0");
  EXPECT_TRUE(r["results"][0]["backup"].is_string());
  EXPECT_EQ(r["results"][1], Value::parse(R"({"key":"missing","error":"такого аддона нет среди установленных"})"));
  // The file on disk is read as well, since the version in the answer alone would not prove that
  // the folder was replaced.
  EXPECT_EQ(*core::ReadFile(fs::path(AddOnsDir()) / "Foo" / "Foo.lua"), "-- two");
  EXPECT_EQ(changes, 2);

  r = Tool("remove_addon", R"({"KEY":"foo"})");  // keys in any letter case
  EXPECT_EQ(r["removed"], "foo");
  EXPECT_FALSE(fs::exists(fs::path(AddOnsDir()) / "Foo"));
  // The answer's backup is a full path. It holds the addon folder as it was at removal, so version
  // 2.0 with "-- two", not the first one.
  EXPECT_EQ(*core::ReadFile(fs::path(r["backup"].get<std::string>()) / "Foo" / "Foo.lua"), "-- two");
  EXPECT_EQ(changes, 3);
  // Still 1 after three operations: each gave its count back before the next one began.
  EXPECT_EQ(busy_peak, 1);
  EXPECT_EQ(busy, 0);
  EXPECT_TRUE(NoLeftovers());

  // Nothing changed: the page is not told.
  EXPECT_EQ(Tool("update_addons", R"({"keys":["foo"]})")["updated"], 0);
  // Removing an addon that is not there is the tool's failure, whereas update_addons has just
  // reported the same key inside a successful answer. Neither raises changes.
  EXPECT_EQ(Failure("remove_addon", R"({"key":"foo"})"), "аддон не найден среди установленных");
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(busy, 0);
}

TEST_F(EndpointTest, OverridableRefusalsCarryTheForceHint) {
  // Interface 11504 does not fit the retail client that the fixture has chosen, which makes this a
  // refusal the user may override.
  Publish("4", "1.0", {{"Classic/Classic.toc", TOC("Classic", "1.0", "11504")}});
  // A snapshot of the AddOns folder; comparing it after the refused install proves that nothing
  // was written or left behind.
  auto tree = Tree(AddOnsDir());
  EXPECT_EQ(Failure("install_addon", R"({"source":"wowi","id":"4"})"),
            "в архиве нет версии для Retail: Classic (Interface [11504]) (можно поставить с force=true, если "
            "пользователь согласен)");
  EXPECT_EQ(Tree(AddOnsDir()), tree);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(busy, 0);
  // The very same request with force=true goes through, so the hint in the refusal names a way
  // that works.
  EXPECT_EQ(Tool("install_addon", R"({"source":"wowi","id":"4","force":true})")["folders"], Value::array({"Classic"}));

  // Failures that no force overrides come as they are, inside the update's results.
  Publish("4", "2.0", {{"Classic/Classic.toc", "## Interface: 11504\n## Version: @project-version@\n"}});
  Value r = Tool("update_addons", R"({"keys":["classic"]})");
  // The call succeeds with nothing updated. The refusal sits in the addon's own entry, next to its
  // name, and carries the force hint there too.
  EXPECT_EQ(r["updated"], 0);
  EXPECT_EQ(r["results"][0]["name"], "Classic");
  EXPECT_TRUE(r["results"][0]["error"].get<std::string>().ends_with(
      " (можно поставить с force=true, если пользователь согласен)"))
      << r.dump();
}

TEST_F(EndpointTest, ListingCountsEveryAddonAndFiltersUpdates) {
  Publish("100", "1.0", {{"Foo/Foo.toc", TOC("Foo", "1.0")}});
  Tool("install_addon", R"({"source":"wowi","id":"100"})");
  // A folder put there by hand, with no link to a site. It must be listed and counted, but it can
  // never show an update.
  Addon("Bar");
  // Published only after 1.0 was installed, so Foo is now one version behind.
  Publish("100", "2.0", {{"Foo/Foo.toc", TOC("Foo", "2.0")}});

  Value all = Tool("list_addons");
  EXPECT_EQ(all["client"], "_retail_");
  EXPECT_EQ(all["addons_dir"], AddOnsDir());
  EXPECT_EQ(all["count"], 2);
  ASSERT_EQ(all["addons"].size(), 2u);

  Value updates = Tool("list_addons", R"({"only_updates":true})");
  // The filter narrows only the addons array. The count and by_status still cover both addons, one
  // with an update and one unlinked, while the array holds just Foo.
  EXPECT_EQ(updates["count"], 2);
  EXPECT_EQ(updates["by_status"], Value::parse(R"({"update":1,"unlinked":1})"));
  ASSERT_EQ(updates["addons"].size(), 1u);
  EXPECT_EQ(updates["addons"][0], Value::parse(R"({"key":"foo","name":"Foo","version":"1.0","status":"update",
      "folders":["Foo"],"managed":true,"source":"wowi","id":"100","url":"https://example.test/wowi/100",
      "latest":"2.0"})"));
  // The key is left out when there is nothing to report, so a reader must test for it before using
  // it.
  EXPECT_FALSE(updates.contains("problems"));

  // all=true checks the sites and takes exactly the addons with an update.
  Value r = Tool("update_addons", R"({"all":true,"keys":["bar"]})");
  // The keys given beside all=true do not matter: bar was named, yet the only result is foo.
  EXPECT_EQ(r["updated"], 1);
  ASSERT_EQ(r["results"].size(), 1u);
  EXPECT_EQ(r["results"][0]["key"], "foo");
}

TEST_F(EndpointTest, StatusAndClientChoice) {
  game->Client("_classic_era_");
  game->AddOns("_classic_era_");
  // Passes null as the arguments, which counts as giving none.
  Value st = Tool("get_status", "null");
  EXPECT_EQ(st["app_version"], "0.1.12");
  ASSERT_EQ(st["clients"].size(), 2u);
  EXPECT_EQ(st["current_client"], "_retail_");
  EXPECT_EQ(st["addons_dir"], AddOnsDir());
  EXPECT_TRUE(st["backup_dir"].get<std::string>().ends_with("Quorvane-Backup"));
  // A failed look for a program update does not fail the status call. The reason goes into
  // app_update_error, and app_latest is left out instead of being empty.
  EXPECT_TRUE(st["app_update_error"].is_string()) << st.dump();  // the update site has nothing
  EXPECT_FALSE(st.contains("app_latest"));

  // The client is found in any letter case, but the answer and the settings take the folder's own
  // spelling, _classic_era_.
  st = Tool("select_client", R"({"client":"_CLASSIC_ERA_"})");
  EXPECT_EQ(st["current_client"], "_classic_era_");
  EXPECT_EQ(store->Settings().Client, "_classic_era_");
  EXPECT_EQ(changes, 1);
  // The choice holds for later calls: the listing now works on the other client without being
  // told.
  EXPECT_EQ(Tool("list_addons")["client"], "_classic_era_");

  // The name reaches the tool as _ptr "x", and the message quotes it again with its inner quotes
  // escaped, so odd input stays readable.
  EXPECT_EQ(Failure("select_client", R"({"client":"_ptr \"x\""})"),
            R"(клиент "_ptr \"x\"" не найден; список — в get_status)");
  // A refused choice leaves the earlier one in force and does not tell the page.
  EXPECT_EQ(store->Settings().Client, "_classic_era_");
  EXPECT_EQ(changes, 1);
}

TEST_F(EndpointTest, ArgumentsAreCheckedBeforeAnythingRuns) {
  struct Case {
    const char* tool;
    std::string args;
    std::string want;
  };
  // A wrong type is reported with the argument's name and the type expected; for a list with one
  // bad element that is the element's type, string. A limit of 2.5 is refused, not rounded. Text
  // of blanks only counts as empty and null counts as not given, so both end in the tool's own
  // message about what is missing.
  const Case refused[] = {
      {"list_addons", R"({"check_updates":"yes"})",
       "неверные аргументы: json: cannot unmarshal string into field check_updates of type bool"},
      {"update_addons", R"({"keys":"foo"})",
       "неверные аргументы: json: cannot unmarshal string into field keys of type []string"},
      {"update_addons", R"({"keys":["a",1]})",
       "неверные аргументы: json: cannot unmarshal number into field keys of type string"},
      {"install_addon", R"({"source":"wowi","id":100})",
       "неверные аргументы: json: cannot unmarshal number into field id of type string"},
      {"search_addons", R"({"query":"x","limit":2.5})",
       "неверные аргументы: json: cannot unmarshal number into field limit of type int"},
      {"remove_addon", "[1]", "неверные аргументы: json: cannot unmarshal array into the arguments object"},
      {"search_addons", R"({"query":"  "})", "пустой запрос"},
      {"remove_addon", "{}", "нужен key"},
      {"remove_addon", R"({"key":null})", "нужен key"},
      {"install_addon", R"({"source":"wowi","id":"  "})", "нужен url или source и id"},
      {"update_addons", R"({"keys":[],"all":false})", "нужны keys или all=true"},
      {"select_client", "null", "клиент \"\" не найден; список — в get_status"},
  };
  // Taken once before all the cases and compared after them, so a single refusal that left
  // something behind fails the test.
  auto tree = Tree(AddOnsDir());
  for (const Case& c : refused) EXPECT_EQ(Failure(c.tool, c.args), c.want) << c.tool << " " << c.args;
  EXPECT_EQ(Tree(AddOnsDir()), tree);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(busy, 0);
  // Keys the tool does not know are ignored.
  EXPECT_EQ(Tool("list_addons", R"({"verbose":true,"only_updates":null})")["count"], 0);
}

TEST_F(EndpointTest, ProgramUpdateGoesThroughTheServer) {
  EXPECT_EQ(Failure("update_app"), "обновление программы недоступно");  // no hook

  hooks.UpdateApp = [](const core::Context&) -> core::Result<manager::AppRelease> {
    manager::AppRelease rel;
    rel.Current = "0.1.12";
    rel.Latest = "0.1.13";
    rel.Newer = true;
    return rel;
  };
  endpoint.reset();  // the hooks are taken when the endpoint is made
  EXPECT_EQ(Tool("update_app"), Value::parse(R"({"from":"0.1.12","to":"0.1.13",
                "note":"установщик запущен: программа перезапустится, MCP вернётся через несколько секунд"})"));

  // The local server refuses while an operation holds its busy count, and while an update runs.
  const std::string setup = "#!/bin/sh\nexit 0\n";
  // The digest and size are computed from the same bytes that the second route serves, so the
  // announced release and its download agree.
  core::Json doc{{"version", "99.0.0"},
                 {"installer", "https://quorvane.app/releases/Quorvane-Setup-99.0.0"},
                 {"installer_sha256", core::HexDigest(core::Digest::SHA256, setup)},
                 {"installer_size", setup.size()}};
  fake->Route("quorvane.app", "/download/latest.json", testkit::Reply{.body = doc.dump()});
  fake->Route("quorvane.app", "/releases/Quorvane-Setup-99.0.0",
              testkit::Reply{.body = setup, .type = "application/octet-stream"});
  // This is the program's local server, not the endpoint under test. Port 0 lets the system pick a
  // free one.
  auto srv = server::Server::Listen(&M(), 0);
  ASSERT_TRUE(srv.ok());
  // Shared because both hooks below capture it by value: the server lives as long as any copy of
  // them does.
  std::shared_ptr<server::Server> local = std::move(*srv);
  std::atomic<int> started{0};
  local->SetAppSetup(server::AppSetup{
      .InstallDir = [this]() -> core::Result<fs::path> { return Path("install"); },
      .Start =
          [&started](const fs::path&, const fs::path&, bool) {
            // Only counts the start, so no installer is ever run by the test.
            ++started;
            return core::Error();
          },
      .QuitAfter = std::chrono::milliseconds(0),
  });
  // Dropped again so that the next call builds an endpoint with the hooks that lead to the local
  // server.
  endpoint.reset();
  hooks.Busy = [local](int d) { local->Busy(d); };
  hooks.UpdateApp = [local](const core::Context& c) { return local->UpdateApp(c); };
  // Plays an addon operation in progress by holding the count at 1. The update must be refused
  // while it is held, and started staying at 0 shows that the installer was never reached.
  local->Busy(1);
  EXPECT_EQ(Failure("update_app"), "сначала дождитесь конца установки аддонов");
  local->Busy(-1);
  EXPECT_EQ(started, 0);
}

// ---- finding addons ----

// The endpoint over sites that search and look projects up.
class FindEndpointTest : public EndpointTest {
 protected:
  // Replaces the three sites of the base fixture with table-driven ones. The f-named pointers
  // refer to the same objects, so a test can fill the tables through them while the manager uses
  // cf, wago and wowi. This is done before the first S() call, which is when the endpoint asks for
  // the manager.
  void SetUp() override {
    EndpointTest::SetUp();
    fcf = std::make_shared<testkit::TableCatalogSite>("curseforge", "CurseForge");
    fwago = std::make_shared<testkit::TableCatalogSite>("wago", "Wago Addons");
    fwowi = std::make_shared<testkit::TableCatalogSite>("wowi", "WoWInterface");
    fwowi->matches_folders = false;
    cf = fcf;
    wago = fwago;
    wowi = fwowi;
  }
  std::shared_ptr<testkit::TableCatalogSite> fcf, fwago, fwowi;
};

TEST_F(FindEndpointTest, SearchReducesTheMergedResults) {
  Publish("100", "1.0", {{"Foo/Foo.toc", TOC("Foo", "1.0")}});
  // Installed first so that the search has an addon to recognise as already present.
  Tool("install_addon", R"({"source":"wowi","id":"100"})");

  // One addon on two sites, one the site forbids to download; twelve more; one for another client.
  auto raid = fcf->Rec("501", "Raid Frames", 900);
  raid.URL = "https://www.curseforge.com/wow/addons/raid-frames";
  raid.Version = "2.1";
  raid.Author = "Maker";
  raid.NoDownload = true;
  raid.Updated = core::FromUnixSeconds(1790000000);  // 2026-09-21
  std::string summary;
  // Each of these letters takes two bytes in UTF-8, so the summary is 300 characters but 600 bytes
  // long, and a cut made by bytes would show.
  for (int i = 0; i < 300; ++i) summary += "щ";
  // The blanks and the newline must be trimmed before the length is measured, or the cut would
  // fall earlier than expected below.
  raid.Summary = "  " + summary + "\n";
  auto raid_wowi = fwowi->Rec("77", "Raid Frames", 10);
  raid_wowi.URL = "https://www.wowinterface.com/downloads/info77";
  // The "no" marks Old Frames as unfit for the current client, so it is held back until a search
  // asks for such addons.
  fcf->found = {raid, fcf->Rec("502", "Old Frames", 5, "no")};
  fwowi->found = {raid_wowi, fwowi->Rec("100", "Foo", 1)};
  for (int i = 0; i < 12; ++i)
    fwowi->found.push_back(fwowi->Rec(std::to_string(200 + i), "Extra " + std::to_string(i)));
  // One site failing does not fail the search: its error is listed under its name and the other
  // sites' results still come.
  fwago->search_error = core::Error::New("сайт не отвечает");

  Value r = Tool("search_addons", R"({"query":"frames","limit":-5})");
  // Raid Frames is found on two sites but counts once: 1 + Foo + 12 extras = 14. Old Frames is not
  // in that total; it is counted as hidden.
  EXPECT_EQ(r["total"], 14);
  EXPECT_EQ(r["hidden_incompatible"], 1);
  EXPECT_EQ(r["errors"].size(), 1u);
  EXPECT_TRUE(r["errors"].contains("wago")) << r["errors"].dump();
  // A limit of -5 is not taken literally and gives 10 results, while total still tells how many
  // there were.
  ASSERT_EQ(r["results"].size(), 10u);
  // Both point into r, so they must not be used once r is assigned again for the second search.
  // The items are looked up by name since their order is not what is tested, though both must be
  // among the ten shown.
  const Value* found = nullptr;
  const Value* foo = nullptr;
  for (const auto& item : r["results"]) {
    if (item["name"] == "Raid Frames") found = &item;
    if (item["name"] == "Foo") foo = &item;
  }
  ASSERT_TRUE(found) << r.dump();
  const Value& item = *found;
  EXPECT_EQ(item["author"], "Maker");
  EXPECT_EQ(item["downloads"], 900);
  EXPECT_EQ(item["updated"], "2026-09-21");
  // Cut after 240 characters, which is 480 bytes here, with an ellipsis added behind them.
  EXPECT_EQ(item["summary"], summary.substr(0, 240 * 2) + "…");  // characters, not bytes
  EXPECT_FALSE(item.contains("installed_key"));
  ASSERT_EQ(item["sources"].size(), 2u);
  // Told apart by name, so the order of the sources is left open. The no_download mark appears
  // only on the site that forbids the download, and is left out on the other.
  for (const auto& e : item["sources"]) {
    if (e["source"] == "curseforge") {
      EXPECT_EQ(e, Value::parse(
                       R"({"source":"curseforge","id":"501","url":"https://www.curseforge.com/wow/addons/raid-frames",
          "version":"2.1","compat":"yes","no_download":true})"));
    } else {
      EXPECT_EQ(e["id"], "77");
      EXPECT_FALSE(e.contains("no_download"));
    }
  }
  ASSERT_TRUE(foo) << r.dump();
  // The link between a found project and an installed addon is its key, the value that
  // update_addons and remove_addon take.
  EXPECT_EQ((*foo)["installed_key"], "foo");
  EXPECT_FALSE(foo->contains("updated"));

  // Asked for, the other client's addon comes too; a failing search is the tool's failure.
  r = Tool("search_addons", R"({"query":"old","include_incompatible":true,"limit":100})");
  // The 14 from before plus Old Frames. The limit of 100 is above that, so all 15 are shown and
  // nothing is left to report as hidden.
  EXPECT_EQ(r["total"], 15);
  EXPECT_EQ(r["results"].size(), 15u);
  EXPECT_FALSE(r.contains("hidden_incompatible"));
}

TEST_F(FindEndpointTest, InstallFromAPageAddress) {
  Publish("77", "1.0", {{"Raid/Raid.toc", TOC("Raid", "1.0")}, {"Raid/Raid.lua", "-- raid"}});
  auto page = fwowi->Rec("77", "Raid Frames");
  // This address carries the project's number, 77, so the record is filed directly under it.
  fwowi->projects["77"] = page;

  // A page of the site itself; the address wins over a site and id given beside it.
  Value r = Tool("install_addon", R"({"url":" https://www.wowinterface.com/downloads/info77-RaidFrames.html ",
      "source":"curseforge","id":"9"})");
  // The answer names wowi and 77, taken from the address after its outer blanks were trimmed, and
  // not the curseforge and 9 sent beside it.
  EXPECT_EQ(r, Value::parse(R"({"name":"Addon 77","version":"1.0","folders":["Raid"],"source":"wowi","id":"77"})"));
  EXPECT_EQ(*core::ReadFile(fs::path(AddOnsDir()) / "Raid" / "Raid.lua"), "-- raid");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(busy, 0);

  // A page whose author forbids programs the download: the same addon from another site.
  auto locked = fcf->Rec("501", "Raid Frames");
  locked.NoDownload = true;
  // This site's addresses carry a slug instead of a number, so two tables are needed: raid-frames
  // leads to 501, and 501 leads to the record.
  fcf->slugs["raid-frames"] = "501";
  fcf->projects["501"] = locked;
  // Lets a search on the other site find an addon of the same name, which is what the install
  // falls back to.
  fwowi->found = {page};
  Publish("77", "1.1", {{"Raid/Raid.toc", TOC("Raid", "1.1")}, {"Raid/Raid.lua", "-- raid 1.1"}});
  r = Tool("install_addon", R"({"url":"https://www.curseforge.com/wow/addons/raid-frames"})");
  EXPECT_EQ(r["source"], "wowi");
  EXPECT_EQ(r["id"], "77");
  // The Raid folder from the first install was in the way, so it was put aside and the answer says
  // where.
  EXPECT_TRUE(r["backup"].is_string());
  EXPECT_EQ(*core::ReadFile(fs::path(AddOnsDir()) / "Raid" / "Raid.lua"), "-- raid 1.1");
  EXPECT_EQ(changes, 2);
}

TEST_F(FindEndpointTest, AddressesThatInstallNothing) {
  auto lonely = fcf->Rec("601", "Lonely Bars");
  // Locked and, unlike Raid Frames in the test before, on no other site: no found list is filled,
  // so the fallback comes up empty.
  lonely.NoDownload = true;
  fcf->slugs["lonely-bars"] = "601";
  fcf->projects["601"] = lonely;
  // Affects only looking a project up by its address, the last case. The first case searches the
  // same site and gets an empty result, not this error.
  fwowi->lookup_error = core::Error::New("сервер ответил 500");
  struct Case {
    std::string args;
    std::string want;
  };
  const Case cases[] = {
      {R"({"url":"https://www.curseforge.com/wow/addons/lonely-bars"})",
       "автор «Lonely Bars» запретил программам скачивать аддон, а на других сайтах его нет"},
      {R"({"url":"https://www.curseforge.com/wow/addons/nothing-here"})", "проект не найден на CurseForge"},
      {R"({"url":"https://example.com/addons/x"})", ""},  // not an addon page: the link's own refusal
      {R"({"url":"https://www.wowinterface.com/downloads/info88-X.html"})", ""},  // the site fails
  };
  auto tree = Tree(AddOnsDir());
  for (const Case& c : cases) {
    std::string text = Failure("install_addon", c.args);
    // For the cases with an empty want the wording belongs to other code; it is enough that the
    // failure says something.
    if (c.want.empty()) {
      EXPECT_FALSE(text.empty()) << c.args;
    } else {
      EXPECT_EQ(text, c.want) << c.args;
    }
  }
  EXPECT_EQ(Tree(AddOnsDir()), tree);
  EXPECT_EQ(changes, 0);
  // The peak is checked and not the current count, because an operation that began and ended would
  // also leave the count at 0. It shows that the address is resolved before the endpoint reports
  // itself busy.
  EXPECT_EQ(busy_peak, 0);
}

// ---- backups ----

TEST_F(EndpointTest, ListAndRestoreBackups) {
  Publish("100", "1.0", {{"Foo/Foo.toc", TOC("Foo", "1.0")}, {"Foo/Foo.lua", "-- one"}});
  Tool("install_addon", R"({"source":"wowi","id":"100"})");
  Publish("100", "2.0", {{"Foo/Foo.toc", TOC("Foo", "2.0")}, {"Foo/Foo.lua", "-- two"}});
  Tool("update_addons", R"({"keys":["foo"]})");
  Addon("Bar");
  // The install and the update have already raised the count, so the restore is measured from
  // here.
  const int before = changes;

  Value listed = Tool("list_backups", R"({"key":"foo"})");
  // Only the update made a backup; the first install had nothing to put aside. It holds the
  // replaced version, 1.0, not the 2.0 now installed.
  EXPECT_EQ(listed["count"], 1);
  ASSERT_EQ(listed["backups"].size(), 1u);
  Value b = listed["backups"][0];
  // The name, not a path, is what restore_addon takes as backup.
  const std::string name = b["name"];
  EXPECT_EQ(b["version"], "1.0");
  EXPECT_EQ(b["folders"], Value::array({"Foo"}));
  EXPECT_EQ(b["key"], "foo");
  EXPECT_EQ(b["installed"], true);
  EXPECT_GT(b["size"].get<std::int64_t>(), 0);
  EXPECT_TRUE(core::ParseRFC3339(b["date"].get<std::string>()).ok()) << b.dump();
  // Bar is installed but was never replaced or removed, so filtering by its key gives an empty
  // list and not a failure.
  EXPECT_EQ(Tool("list_backups", R"({"key":"bar"})")["count"], 0);

  Value r = Tool("restore_addon", R"({"key":"foo","backup":")" + name + R"("})");
  EXPECT_EQ(r["version"], "1.0");
  EXPECT_EQ(r["folders"], Value::array({"Foo"}));
  EXPECT_EQ(r["restored_from"], name);
  EXPECT_EQ(*core::ReadFile(fs::path(AddOnsDir()) / "Foo" / "Foo.lua"), "-- one");
  // The version put aside went into a new backup; the one restored from stays.
  EXPECT_EQ(*core::ReadFile(fs::path(r["backup"].get<std::string>()) / "Foo" / "Foo.lua"), "-- two");
  // One from the update and one from this restore, which put 2.0 aside.
  EXPECT_EQ(Tool("list_backups")["count"], 2);
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(busy_peak, 1);
  // Still linked to its site: the update is offered again.
  Value updates = Tool("list_addons", R"({"only_updates":true})");
  ASSERT_EQ(updates["addons"].size(), 1u);
  EXPECT_EQ(updates["addons"][0]["key"], "foo");
  EXPECT_EQ(updates["addons"][0]["latest"], "2.0");

  // A removed addon comes back from its removal's backup, the backup naming the addon.
  Value removed = Tool("remove_addon", R"({"key":"foo"})");
  listed = Tool("list_backups", R"({"key":"foo"})");
  // The update, the restore and the removal made one backup each. All three still answer to the
  // key foo although the addon is no longer installed.
  ASSERT_EQ(listed["backups"].size(), 3u);
  EXPECT_EQ(listed["backups"][0]["installed"], false);
  const std::string last = listed["backups"][0]["name"];
  // The newest backup comes first: entry 0 is the one that the removal has just reported.
  EXPECT_EQ(fs::path(removed["backup"].get<std::string>()).filename(), last);
  // No key is given here. The backup alone is enough to bring its addon back, even with nothing
  // installed under that key.
  r = Tool("restore_addon", R"({"backup":")" + last + R"("})");
  EXPECT_EQ(*core::ReadFile(fs::path(AddOnsDir()) / "Foo" / "Foo.lua"), "-- one");
  EXPECT_FALSE(r.contains("backup"));  // nothing was in the way
  EXPECT_TRUE(NoLeftovers());
}

TEST_F(EndpointTest, RestoreRefusalsChangeNothing) {
  Publish("100", "1.0", {{"Foo/Foo.toc", TOC("Foo", "1.0")}});
  Tool("install_addon", R"({"source":"wowi","id":"100"})");
  Tool("install_addon", R"({"source":"wowi","id":"100"})");  // the first copy goes to a backup
  Addon("Bar");
  // The only backup, holding just the Foo folder. It is a real one, so the case that pairs it with
  // bar fails for the missing folder and not for a bad name.
  const std::string name = Tool("list_backups")["backups"][0]["name"];
  const int before = changes;
  struct Case {
    const char* tool;
    std::string args;
    std::string want;
  };
  // A name that climbs out of the backup folder is answered as not found. Naming an addon whose
  // folders the backup lacks is refused too, instead of restoring whatever else is in it.
  const Case cases[] = {
      {"restore_addon", "{}", "нужен backup (имя из list_backups)"},
      {"restore_addon", R"({"backup":5})",
       "неверные аргументы: json: cannot unmarshal number into field backup of type string"},
      {"list_backups", R"({"key":["foo"]})",
       "неверные аргументы: json: cannot unmarshal array into field key of type string"},
      {"restore_addon", R"({"backup":"../Foo"})", "резервная копия " + core::Quote("../Foo") + " не найдена"},
      {"restore_addon", R"({"key":"bar","backup":")" + name + R"("})",
       "в резервной копии " + name + " нет папок этого аддона"},
  };
  auto tree = Tree(AddOnsDir());
  for (const Case& c : cases) EXPECT_EQ(Failure(c.tool, c.args), c.want) << c.tool << " " << c.args;
  // A backup that does not exist is refused by the manager in its own words.
  EXPECT_FALSE(Failure("restore_addon", R"({"backup":"2020-01-01_00-00-00"})").empty());
  EXPECT_EQ(Tree(AddOnsDir()), tree);
  // Compared with before, since the two installs at the start were real changes that told the
  // page.
  EXPECT_EQ(changes, before);
  EXPECT_EQ(busy, 0);
}

// ---- HTTP ----

class EndpointHTTPTest : public EndpointTest {
 protected:
  // The listener comes first because the endpoint is given its port, which port 0 leaves to the
  // system, and the guard compares it with the Host header. Serve blocks until the listener is
  // closed, so it runs in its own thread; the check there expects it to return without an error
  // after an ordinary close.
  void SetUp() override {
    EndpointTest::SetUp();
    auto l = Server::Listen(0);
    ASSERT_TRUE(l.ok()) << l.error().text();
    listener = std::move(*l);
    endpoint = Server::New(&M(), kToken, listener->Port(), hooks);
    serving = std::thread([this] { EXPECT_FALSE(endpoint->Serve(*listener)); });
  }
  void TearDown() override {
    // Closing is what makes Serve return, so it has to come before join, which would otherwise
    // wait forever. The join must not be dropped either: destroying a thread that is still
    // joinable ends the process.
    listener->Close();
    serving.join();
    EndpointTest::TearDown();
  }
  // Opens a new connection for each request and takes the raw text, so a test controls every
  // header, including malformed ones.
  testkit::RawResponse Send(const std::string& request) {
    testkit::RawClient c(listener->Port());
    EXPECT_TRUE(c.Send(request));
    return c.Answer();
  }
  // The value the guard accepts: the address together with the listener's port. Without the port
  // it is refused.
  std::string Host() const { return "127.0.0.1:" + std::to_string(listener->Port()); }

  std::unique_ptr<server::http::Listener> listener;
  std::thread serving;
};

TEST_F(EndpointHTTPTest, OnlyTheTokenHolderOnThisHostGetsIn) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string port = std::to_string(listener->Port());
  // Each case starts from a valid POST to /mcp with the right token and names only what differs.
  // Designated initialisers must follow the order of the members, so keep both in step when adding
  // one.
  struct Case {
    const char* name;
    std::string method = "POST";
    std::string path = "/mcp";
    std::string host = {};
    std::string extra = {};  // further header lines
    std::string auth = std::string("Bearer ") + kToken;
    int status = 0;
    std::string body = {};  // expected body (prefix)
  };
  const Case cases[] = {
      {.name = "ping", .host = "127.0.0.1:" + port, .status = 200, .body = R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {.name = "localhost", .host = "localhost:" + port, .status = 200, .body = R"({"jsonrpc":"2.0","id":1,)"},
      {.name = "blanks around the token",
       .host = "localhost:" + port,
       .auth = std::string("Bearer  ") + kToken + " ",
       .status = 200,
       .body = R"({"jsonrpc")"},
      {.name = "other path", .path = "/mcp/", .host = "127.0.0.1:" + port, .status = 404, .body = "404 page not found"},
      {.name = "foreign host", .host = "evil.example:" + port, .status = 403, .body = "forbidden"},
      {.name = "host without port", .host = "127.0.0.1", .status = 403, .body = "forbidden"},
      {.name = "another port", .host = "127.0.0.1:47616", .status = 403, .body = "forbidden"},
      {.name = "web page",
       .host = "127.0.0.1:" + port,
       .extra = "Origin: http://127.0.0.1:" + port + "\r\n",
       .status = 403,
       .body = "forbidden"},
      {.name = "null origin",
       .host = "127.0.0.1:" + port,
       .extra = "Origin: null\r\n",
       .status = 403,
       .body = "forbidden"},
      {.name = "no token",
       .host = "127.0.0.1:" + port,
       .auth = "",
       .status = 401,
       .body = R"({"error":"нужен токен MCP из настроек Quorvane"})"},
      {.name = "lower-case scheme",
       .host = "127.0.0.1:" + port,
       .auth = std::string("bearer ") + kToken,
       .status = 401,
       .body = R"({"error")"},
      {.name = "wrong token",
       .host = "127.0.0.1:" + port,
       .auth = std::string("Bearer ") + kToken + "0",
       .status = 401,
       .body = R"({"error")"},
      {.name = "event stream asked",
       .method = "GET",
       .host = "127.0.0.1:" + port,
       .extra = "Accept: text/event-stream\r\n",
       .status = 405,
       .body = "method not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra text brings its own line endings, so it can hold no header or several without
    // further handling.
    std::string req = c.method + " " + c.path + " HTTP/1.1\r\nHost: " + c.host + "\r\n" + c.extra;
    // An empty auth leaves the header out altogether, which is a different case from sending it
    // without a token.
    if (!c.auth.empty()) req += "Authorization: " + c.auth + "\r\n";
    if (c.method == "POST") {
      req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(ping.size()) + "\r\n\r\n" + ping;
    } else {
      req += "\r\n";
    }
    auto r = Send(req);
    EXPECT_EQ(r.status, c.status);
    // Only the beginning is compared, so a case can give just enough of the body to tell the
    // answers apart.
    EXPECT_TRUE(r.body.starts_with(c.body)) << r.body;
    if (c.status == 200) {
      EXPECT_TRUE(r.Has("Content-Type: application/json\r\n")) << r.head;
      EXPECT_TRUE(r.Has("Cache-Control: no-store\r\n")) << r.head;
    }
    if (c.status == 401) {
      // A 401 has to say which scheme is wanted, so the header is required for each way the token
      // can be missing or wrong.
      EXPECT_TRUE(r.Has("WWW-Authenticate: Bearer realm=\"Quorvane\"\r\n")) << r.head;
    }
    if (c.status == 405) {
      // HTTP expects a 405 to name the methods that do work.
      EXPECT_TRUE(r.Has("Allow: POST\r\n")) << r.head;
    }
  }
}

TEST_F(EndpointHTTPTest, OversizedMessagesAreRefusedUnread) {
  // About 2 MB, twice the limit. Only its size is used, for the Content-Length header.
  const std::string big = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":")" + std::string(2 << 20, 'x') + "\"}";
  testkit::RawClient c(listener->Port());
  // Sends the head and never the body. The answer must come from the declared length alone; a
  // server that tried to read the message first would keep waiting for it.
  c.Send("POST /mcp HTTP/1.1\r\nHost: " + Host() + "\r\nAuthorization: Bearer " + kToken +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n");
  auto r = c.Answer();
  EXPECT_EQ(r.status, 413);
  // The refusal is still a JSON-RPC error for the client to parse. Its id is null because the
  // message with the real id was never read.
  EXPECT_EQ(Value::parse(r.body), Value::parse(R"({"jsonrpc":"2.0","id":null,
      "error":{"code":-32600,"message":"сообщение больше 1 МБ"}})"));

  // One just under the limit is read and answered.
  const std::string fits =
      R"({"jsonrpc":"2.0","id":2,"method":"ping","params":")" + std::string((1 << 20) - 100, 'x') + "\"}";
  auto ok = Send("POST /mcp HTTP/1.1\r\nHost: " + Host() + "\r\nAuthorization: Bearer " + kToken +
                 "\r\nContent-Length: " + std::to_string(fits.size()) + "\r\n\r\n" + fits);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(Value::parse(ok.body)["id"], 2);
}

TEST_F(EndpointHTTPTest, AnEmptyTokenAdmitsNobody) {
  // The running endpoint has to stop first: its thread uses the listener that is about to be
  // replaced, and assigning to a thread that is still joinable would end the process.
  listener->Close();
  serving.join();
  auto l = Server::Listen(0);
  ASSERT_TRUE(l.ok());
  listener = std::move(*l);
  // Made with an empty token. TearDown later closes and joins this second pair, just as it would
  // the first.
  endpoint = Server::New(&M(), "", listener->Port(), hooks);
  serving = std::thread([this] { EXPECT_FALSE(endpoint->Serve(*listener)); });
  // No token, only blanks, and no header at all. After trimming, the first two equal the
  // endpoint's own empty token, so a plain comparison would let them in; an empty token must
  // therefore be refused by itself.
  for (const char* auth : {"Authorization: Bearer \r\n", "Authorization: Bearer  \r\n", ""}) {
    auto r = Send("POST /mcp HTTP/1.1\r\nHost: " + Host() + "\r\n" + auth + "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(r.status, 401) << auth;
  }
}

}  // namespace
}  // namespace quorvane::mcp
