#include "server/server.h"

#include <filesystem>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/url.h"
#include "manager/ops.h"
#include "server/http/http.h"
#include "server/routes.h"
#include "server/web_assets.h"

namespace quorvane::server {

namespace {

constexpr std::size_t kMaxBody = 1 << 20;
// An uploaded archive: the manager reads a byte past its 1 GiB limit to tell that it is over.
constexpr std::uint64_t kMaxArchive = (std::uint64_t{1} << 30) + 1;
// The page and its files take no body; a small one (a form, a stray "{}") is read and dropped.
constexpr std::size_t kMaxOtherBody = 64 * 1024;
constexpr const char* kCSP =
    "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'";

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : core::ToLowerASCII(path.substr(dot));
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".json") return "application/json";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Every answer to a request that passed the guard carries these.
http::Response guarded(http::Response r) {
  r.headers.Set("X-Content-Type-Options", "nosniff");
  r.headers.Set("Referrer-Policy", "no-referrer");
  r.headers.Set("Content-Security-Policy", kCSP);
  return r;
}

http::Response write_json(int status, const core::Json& value) {
  http::Response r;
  r.status = status;
  r.headers.Set("Content-Type", "application/json; charset=utf-8");
  r.headers.Set("Cache-Control", "no-store");
  r.body = core::DumpJSON(value) + "\n";
  return guarded(std::move(r));
}

// The "code" of a 409 answer: the outcomes the page may offer to override by asking again with
// "force"; every other error is a plain 400.
std::string conflict_code(const core::Error& err) {
  if (err.As<manager::IncompatibleError>()) return "incompatible";
  if (err.As<manager::UnpackagedError>()) return "unpackaged";
  return {};
}

// A handler's reply as the page receives it.
http::Response reply_json(const Reply& reply) {
  if (!reply.ok()) {
    core::Json body{{"error", reply.error().text()}};
    int status = 400;
    if (std::string code = conflict_code(reply.error()); !code.empty()) {
      body["code"] = code;
      status = 409;
    }
    return write_json(status, body);
  }
  if (reply->is_null()) return write_json(200, core::Json{{"ok", true}});
  return write_json(200, *reply);
}

// A path of the web folder, or empty when the request names something outside it.
std::string clean_web_path(const std::string& request_path) {
  std::string_view p = request_path;
  if (!p.starts_with('/')) return {};
  p.remove_prefix(1);
  if (p.empty()) return {};
  for (const auto& seg : core::Split(p, "/")) {
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string::npos ||
        seg.find('\0') != std::string::npos) {
      return {};
    }
  }
  return std::string(p);
}

// The content types under which an upload route takes its body as an archive (exact case).
bool is_archive_type(std::string_view type) {
  return type.starts_with("application/zip") || type.starts_with("application/octet-stream") ||
         type.starts_with("application/x-zip");
}

// Holds the busy counter raised for as long as it lives.
class BusyScope {
 public:
  BusyScope(Server& s, bool on) : s_(on ? &s : nullptr) {
    if (s_) s_->Busy(1);
  }
  ~BusyScope() {
    if (s_) s_->Busy(-1);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  Server* s_;
};

}  // namespace

struct Server::Impl {
  std::unique_ptr<http::Listener> listener;
};

core::Result<std::unique_ptr<Server>> Server::Listen(manager::Manager* m, int port, const core::Clock& clock) {
  auto listener = http::Listener::Listen(port);
  if (!listener) return listener.error();
  std::unique_ptr<Server> s(new Server());
  s->m_ = m;
  s->clock_ = &clock;
  s->impl_ = std::make_unique<Impl>();
  s->impl_->listener = std::move(*listener);
  s->address_ = s->impl_->listener->Address();
  auto token = core::RandomHex(24);
  if (!token) return token.error();
  s->token_ = std::move(*token);
  return s;
}

Server::~Server() { Close(); }

std::string Server::URL() const { return "http://" + address_ + "/"; }

void Server::Close() {
  // Work started by earlier requests stops first: it may still reach the manager.
  tasks_.Stop(std::chrono::seconds(10));
  if (impl_) impl_->listener->Close();
}

void Server::SetWebDir(std::string dir) {
  std::lock_guard lock(mu_);
  web_dir_ = std::move(dir);
}

std::string Server::WebDir() const {
  std::lock_guard lock(mu_);
  return web_dir_;
}

void Server::SetControl(Control c) {
  std::lock_guard lock(activateMu_);
  control_ = std::move(c);
}

Control Server::GetControl() const {
  std::lock_guard lock(activateMu_);
  return control_;
}

void Server::activate() {
  std::function<void()> fn;
  {
    std::lock_guard lock(activateMu_);
    fn = control_.Activate;
  }
  if (fn) fn();  // outside the lock: it may take its time, or ask for the control record
}

void to_json(core::Json& j, const MCPInfo& i) {
  j = core::Json{{"url", i.URL}};
  core::PutOmitEmpty(j, "token", i.Token);
  j["running"] = i.Running;
  core::PutOmitEmpty(j, "error", i.Error);
}

void Server::SetMCP(std::string url, std::string token, bool running, std::string error) {
  std::lock_guard lock(activateMu_);
  mcp_ = MCPInfo{std::move(url), std::move(token), running, std::move(error)};
}

MCPInfo Server::mcpInfo() const {
  std::lock_guard lock(activateMu_);
  return mcp_;
}

void Server::Ping() { last_ping_.store(core::UnixSeconds(clock_->Now())); }

void Server::WaitIdle(const core::Context& ctx, std::chrono::seconds limit, std::chrono::milliseconds tick) {
  Ping();
  for (;;) {
    if (!ctx.SleepFor(tick)) return;
    long long now = core::UnixSeconds(clock_->Now());
    if (now - last_ping_.load() > limit.count()) return;
  }
}

std::string Request::Query(std::string_view name) const { return core::Query::Parse(raw.query).Get(name); }

bool Request::Flag(std::string_view name) const { return Query(name) == "1"; }

std::string Request::Header(std::string_view name) const { return raw.headers.Get(name); }

Later Request::Defer(std::chrono::steady_clock::duration wait, Reply fallback) const {
  return Later(raw.Defer(wait, reply_json(fallback)));
}

bool Later::Answer(const std::function<Reply()>& make) const {
  return pending_.Answer([&] { return reply_json(make()); });
}

namespace {

// A route of the table by method and path; GET routes also answer HEAD.
const Route* find_route(std::span<const Route> routes, std::string_view method, std::string_view path) {
  for (const Route& r : routes) {
    std::string_view m = r.method;
    if (path == r.path && (method == m || (method == "HEAD" && m == "GET"))) return &r;
  }
  return nullptr;
}

}  // namespace

http::Response Server::serveFile(const std::string& path) const {
  std::string dir = WebDir();
  auto read = [&](const std::string& rel) -> core::Result<std::string> {
    if (dir.empty()) {
      if (auto data = EmbeddedFile(rel)) return std::string(*data);
      return core::Error::New("open " + rel + ": file does not exist");
    }
    return core::ReadFile(std::filesystem::path(dir) / rel);
  };
  if (path == "/" || path == "/index.html") {
    auto page = read("index.html");
    if (!page) return guarded(http::Response::Text(500, page.error().text() + "\n"));
    core::ReplaceAll(*page, "{{TOKEN}}", token_);
    http::Response r;
    r.headers.Set("Content-Type", "text/html; charset=utf-8");
    r.headers.Set("Cache-Control", "no-store");
    r.body = std::move(*page);
    return guarded(std::move(r));
  }
  std::string rel = clean_web_path(path);
  core::Result<std::string> data = core::Error::New("not found");
  if (!rel.empty()) {
    std::error_code ec;
    if (!dir.empty() && !std::filesystem::is_regular_file(std::filesystem::path(dir) / rel, ec)) {
      data = core::Error::New("not a file");
    } else {
      data = read(rel);
    }
  }
  if (!data) return guarded(http::Response::Text(404, "404 page not found\n"));
  http::Response r;
  r.headers.Set("Content-Type", content_type_for(rel));
  r.body = std::move(*data);
  return guarded(std::move(r));
}

core::Error Server::Serve() { return ServeRoutes(Routes()); }

core::Error Server::ServeRoutes(std::span<const Route> routes) {
  const std::string port = std::to_string(impl_->listener->Port());
  const std::string allowed[2] = {address_, "localhost:" + port};
  auto is_allowed = [allowed](std::string_view host) { return host == allowed[0] || host == allowed[1]; };

  // Decided on the header alone, before any of the body is read: the guard, the token, and how
  // much body the request may bring.
  http::Router router = [this, routes, is_allowed](const http::Request& head) {
    http::Plan plan;
    bool ok = is_allowed(head.headers.Get("Host"));
    if (ok) {
      std::string origin = head.headers.Get("Origin");
      if (!origin.empty()) {
        auto u = core::URL::Parse(origin);
        ok = u.ok() && is_allowed(u->Host);
      }
    }
    if (!ok) {
      // Another site's page or name: no keep-alive for it either.
      plan.answer = http::Response::Text(403, "forbidden\n");
      plan.answer->close = true;
      return plan;
    }

    const Route* route = find_route(routes, head.method, head.path);
    if (!route) {
      plan.handler = [this](http::Request& r) { return serveFile(r.path); };
      plan.body = http::BodyMode::kDiscard;
      plan.body_limit = kMaxOtherBody;
      plan.too_large = guarded(http::Response::Text(413, "request body too large\n"));
      return plan;
    }
    if (!core::ConstantTimeEqual(head.headers.Get("X-Token"), token_)) {
      plan.answer = write_json(403, core::Json{{"error", "нет доступа"}});
      return plan;
    }
    if ((route->flags & kZipBody) && is_archive_type(head.headers.Get("Content-Type"))) {
      plan.body = http::BodyMode::kStream;
      // A declared length tells at once; a chunked body is taken up to one byte past the limit,
      // which the manager reads to tell that it is over.
      plan.body_limit = head.content_length ? kMaxArchive - 1 : kMaxArchive;
      plan.too_large = write_json(400, core::Json{{"error", "не удалось прочитать архив: архив больше 1024 МБ"}});
    } else {
      plan.body = http::BodyMode::kBuffer;
      plan.body_limit = kMaxBody;
      plan.too_large =
          write_json(400, core::Json{{"error", route->tooLarge ? route->tooLarge : "тело запроса больше 1 МБ"}});
    }
    plan.handler = [this, route](http::Request& raw) {
      BusyScope busy(*this, route->flags & kBusy);
      Request req{raw, raw.ctx};
      return reply_json(route->handler(*this, req));
    };
    return plan;
  };
  return impl_->listener->Serve(std::move(router));
}

}  // namespace quorvane::server
