// The assistants' endpoint over a real loopback connection (one keep-alive connection, as an
// assistant's client holds it):
//  - the handshake an assistant makes when it connects: "initialize" and then "tools/list", beside
//    two "ping" messages on the same connection (the floor: guard, token, JSON-RPC and the
//    transport, with no work behind them);
//  - list_addons of 500 addons with warm caches, beside the manager's own listing of them (what
//    the tool adds: the JSON of every item, as text and as structured content).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "addons_world.h"
#include "mcp/mcp.h"
#include "server/http/http.h"

namespace {

using namespace quorvane;
using bench::World;

constexpr const char* kToken = "bench-token-0123456789abcdef0123456789abcdef0123";

// The endpoint over a world's manager, served on a thread of its own, and a client connected to it.
struct Endpoint {
  std::unique_ptr<server::http::Listener> listener;
  std::unique_ptr<mcp::Server> server;
  std::thread serving;
  std::unique_ptr<httplib::Client> client;

  explicit Endpoint(manager::Manager& m) {
    auto bound = mcp::Server::Listen(0);
    if (!bound) throw std::runtime_error(bound.error().text());
    listener = std::move(*bound);
    server = mcp::Server::New(&m, kToken, listener->Port(), {});
    serving = std::thread([this] { (void)server->Serve(*listener); });
    client = std::make_unique<httplib::Client>("127.0.0.1", listener->Port());
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);  // as the assistants' clients do: no wait on the delayed acknowledgement
    client->set_read_timeout(std::chrono::seconds(60));
    client->set_default_headers({{"Authorization", std::string("Bearer ") + kToken}});
  }
  ~Endpoint() {
    client.reset();
    listener->Close();
    serving.join();
  }
  // One message; false (and the reason in state) unless it was answered with 200.
  bool Post(benchmark::State& state, const std::string& body, std::size_t* size = nullptr) {
    auto r = client->Post("/mcp", body, "application/json");
    if (!r || r->status != 200 || r->body.find("\"error\"") != std::string::npos ||
        r->body.find("\"isError\"") != std::string::npos) {
      state.SkipWithError(r ? ("answer " + std::to_string(r->status) + ": " + r->body.substr(0, 300)).c_str()
                            : "no answer");
      return false;
    }
    if (size) *size = r->body.size();
    return true;
  }
};

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"bench","version":"1.0"}}})";
constexpr const char* kToolsList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
constexpr const char* kPing = R"({"jsonrpc":"2.0","id":3,"method":"ping"})";
constexpr const char* kListAddons =
    R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"list_addons","arguments":{}}})";

void BM_HandshakeInitializeToolsList(benchmark::State& state) {
  World w(1);
  Endpoint e(*w.m);
  for (auto _ : state) {
    if (!e.Post(state, kInitialize) || !e.Post(state, kToolsList)) break;
  }
}
BENCHMARK(BM_HandshakeInitializeToolsList)->Unit(benchmark::kMicrosecond);

void BM_ReferenceTwoPings(benchmark::State& state) {
  World w(1);
  Endpoint e(*w.m);
  for (auto _ : state) {
    if (!e.Post(state, kPing) || !e.Post(state, kPing)) break;
  }
}
BENCHMARK(BM_ReferenceTwoPings)->Unit(benchmark::kMicrosecond);

void BM_ListAddonsWarm500(benchmark::State& state) {
  World w(500);
  auto first = w.m->List(core::Context::Background(), true);  // fills every cache
  if (!first) state.SkipWithError(first.error().text().c_str());
  Endpoint e(*w.m);
  w.fake->ResetCounts();
  std::size_t size = 0;
  for (auto _ : state) {
    if (!e.Post(state, kListAddons, &size)) break;
  }
  state.counters["requests"] = w.fake->Total();
  state.counters["answer_kb"] = static_cast<double>(size) / 1024.0;
}
BENCHMARK(BM_ListAddonsWarm500)->Unit(benchmark::kMillisecond);

void BM_ReferenceManagerListWarm500(benchmark::State& state) {
  World w(500);
  auto first = w.m->List(core::Context::Background(), true);
  if (!first) state.SkipWithError(first.error().text().c_str());
  for (auto _ : state) {
    auto r = w.m->List(core::Context::Background(), false);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReferenceManagerListWarm500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
