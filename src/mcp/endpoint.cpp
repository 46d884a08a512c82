// The endpoint's HTTP side: who may ask (its own host name, no web page, the bearer token), how
// (POST only, at most 1 MiB), and the JSON answers.
#include <string>

#include "core/crypto.h"
#include "core/json.h"
#include "core/strings.h"
#include "mcp/mcp.h"
#include "mcp/tools.h"
#include "server/http/http.h"

namespace quorvane::mcp {

namespace {

namespace http = server::http;

constexpr std::uint64_t kMaxBody = 1 << 20;
constexpr const char* kPath = "/mcp";

http::Response jsonAnswer(int status, std::string body) {
  http::Response r;
  r.status = status;
  if (!body.empty()) {
    r.headers.Set("Content-Type", "application/json");
    r.headers.Set("Cache-Control", "no-store");
  }
  r.body = std::move(body);
  return r;
}

// A refusal that ends the connection: whoever sent it gets nothing more on it.
http::Response refuse(http::Response r) {
  r.headers.Set("X-Content-Type-Options", "nosniff");
  r.close = true;
  return r;
}

// "Bearer " (exactly so) and the token, compared in constant time; no token admits nobody.
bool authorized(const std::string& header, const std::string& token) {
  constexpr std::string_view kScheme = "Bearer ";
  if (token.empty() || !std::string_view(header).starts_with(kScheme)) return false;
  return core::ConstantTimeEqual(core::TrimSpace(std::string_view(header).substr(kScheme.size())), token);
}

}  // namespace

struct Server::Impl {
  std::vector<Tool> tools;
};

std::unique_ptr<Server> Server::New(manager::Manager* m, std::string token, int port, Hooks hooks) {
  std::unique_ptr<Server> s(new Server());
  s->m_ = m;
  s->token_ = std::move(token);
  s->port_ = std::to_string(port);
  s->hooks_ = std::move(hooks);
  s->impl_ = std::make_unique<Impl>();
  s->impl_->tools = buildTools();
  return s;
}

Server::~Server() = default;

std::span<const Tool> Server::Tools() const { return impl_->tools; }

core::Result<std::unique_ptr<http::Listener>> Server::Listen(int port) {
  http::Options opts;
  opts.header_timeout = std::chrono::seconds(10);
  return http::Listener::Listen(port, opts);
}

core::Error Server::Serve(http::Listener& listener) {
  const std::string hosts[2] = {"127.0.0.1:" + port_, "localhost:" + port_};
  http::Router router = [this, hosts](const http::Request& head) {
    http::Plan plan;
    if (head.path != kPath) {
      plan.answer = refuse(http::Response::Text(404, "404 page not found\n"));
      return plan;
    }
    const std::string host = head.headers.Get("Host");
    if ((host != hosts[0] && host != hosts[1]) || !head.headers.Get("Origin").empty()) {
      // Another name for this computer (a rebinding page), or a web page itself.
      plan.answer = refuse(http::Response::Text(403, "forbidden\n"));
      return plan;
    }
    if (!authorized(head.headers.Get("Authorization"), token_)) {
      http::Response r =
          jsonAnswer(401, core::DumpJSON(core::Json{{"error", "нужен токен MCP из настроек Quorvane"}}) + "\n");
      r.headers.Set("WWW-Authenticate", "Bearer realm=\"Quorvane\"");
      plan.answer = refuse(std::move(r));
      return plan;
    }
    if (head.method != "POST") {
      // An assistant's client asks for an event stream with GET; it has none here.
      http::Response r = http::Response::Text(405, "method not allowed\n");
      r.headers.Set("Allow", "POST");
      plan.answer = std::move(r);
      return plan;
    }
    plan.body = http::BodyMode::kBuffer;
    plan.body_limit = kMaxBody;
    // A message over the limit is refused unread, never cut short and parsed.
    plan.too_large = jsonAnswer(
        413, core::DumpJSON(core::Json{{"jsonrpc", "2.0"},
                                       {"id", nullptr},
                                       {"error", core::Json{{"code", -32600}, {"message", "сообщение больше 1 МБ"}}}}) +
                 "\n");
    plan.handler = [this](http::Request& req) {
      Answer a = HandleBody(req.ctx, req.body);
      return jsonAnswer(a.status, std::move(a.body));
    };
    return plan;
  };
  return listener.Serve(std::move(router));
}

}  // namespace quorvane::mcp
