#include "server/server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/url.h"
#include "manager/ops.h"
#include "server/routes.h"
#include "server/web_assets.h"

namespace quorvane::server {

namespace {

constexpr std::size_t kMaxBody = 1 << 20;
constexpr const char* kCSP =
    "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'";

// Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which would let a second
// process bind the same port and share our connections.
void reuse_address_only(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Why binding failed, in the usual "listen tcp host:port: bind: reason" form.
core::Error bind_error(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::string reason = "cannot bind";
  if (fd >= 0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port < 0 || port > 65535) {
      reason = "invalid port";
    } else if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      reason = std::strerror(errno);
      for (auto& c : reason) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    ::close(fd);
  }
  return core::Error::Format("listen tcp 127.0.0.1:{}: bind: {}", port, reason);
}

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

void plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

void write_json(httplib::Response& res, int status, const core::Json& value) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(core::DumpJSON(value) + "\n", "application/json; charset=utf-8");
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

}  // namespace

struct Server::Impl {
  httplib::Server http;
  int port = 0;
  // The listening socket, kept so that Close also ends a Serve that has not started waiting yet.
  std::atomic<int> listen_fd{-1};
  std::atomic<bool> closed{false};
};

core::Result<std::unique_ptr<Server>> Server::Listen(manager::Manager* m, int port) {
  std::unique_ptr<Server> s(new Server());
  s->m_ = m;
  s->impl_ = std::make_unique<Impl>();
  s->impl_->http.set_socket_options([impl = s->impl_.get()](socket_t sock) {
    reuse_address_only(sock);
    impl->listen_fd = sock;
  });
  bool ok = false;
  if (port == 0) {
    int got = s->impl_->http.bind_to_any_port("127.0.0.1");
    ok = got > 0;
    port = got;
  } else if (port > 0 && port <= 65535) {
    ok = s->impl_->http.bind_to_port("127.0.0.1", port);
  }
  if (!ok) return bind_error(port);
  s->impl_->port = port;
  s->address_ = "127.0.0.1:" + std::to_string(port);
  auto token = core::RandomHex(24);
  if (!token) {
    s->impl_->http.stop();
    return token.error();
  }
  s->token_ = std::move(*token);
  return s;
}

Server::~Server() { Close(); }

std::string Server::URL() const { return "http://" + address_ + "/"; }

void Server::Close() {
  // Work started by earlier requests stops first: it may still reach the manager.
  tasks_.Stop(std::chrono::seconds(10));
  if (!impl_) return;
  impl_->closed = true;
  // stop() does nothing before the server runs; shutting the socket down first makes a later
  // (or starting) accept fail at once, so Serve returns in every case. The socket is still open
  // here: only stop() or the ended Serve close it.
  if (int fd = impl_->listen_fd.exchange(-1); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  impl_->http.stop();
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
  std::lock_guard lock(mu_);
  control_ = std::move(c);
}

Control Server::GetControl() const {
  std::lock_guard lock(mu_);
  return control_;
}

void Server::Ping() { last_ping_.store(core::UnixSeconds(core::SystemClock().Now())); }

void Server::WaitIdle(const core::Context& ctx, std::chrono::seconds limit, std::chrono::milliseconds tick) {
  Ping();
  for (;;) {
    if (!ctx.SleepFor(tick)) return;
    long long now = core::UnixSeconds(core::SystemClock().Now());
    if (now - last_ping_.load() > limit.count()) return;
  }
}

std::string Request::Query(std::string_view name) const {
  auto q = raw.target.find('?');
  if (q == std::string::npos) return {};
  return core::Query::Parse(std::string_view(raw.target).substr(q + 1)).Get(name);
}

bool Request::Flag(std::string_view name) const { return Query(name) == "1"; }

std::string Request::Header(std::string_view name) const { return raw.get_header_value(std::string(name)); }

namespace {

// The "code" of a 409 answer: the outcomes the page may offer to override by asking again with
// "force"; every other error is a plain 400.
std::string conflict_code(const core::Error& err) {
  if (err.As<manager::IncompatibleError>()) return "incompatible";
  if (err.As<manager::UnpackagedError>()) return "unpackaged";
  return {};
}

// The wrapper every JSON route passes through after the guard.
void run_route(Server& s, const Route& route, Request& req, httplib::Response& res) {
  if (!core::ConstantTimeEqual(req.Header("X-Token"), s.Token())) {
    write_json(res, 403, core::Json{{"error", "нет доступа"}});
    return;
  }
  if (route.flags & kBusy) s.Busy(1);
  Reply reply = route.handler(s, req);
  if (route.flags & kBusy) s.Busy(-1);
  if (!reply.ok()) {
    core::Json body{{"error", reply.error().text()}};
    int status = 400;
    if (std::string code = conflict_code(reply.error()); !code.empty()) {
      body["code"] = code;
      status = 409;
    }
    write_json(res, status, body);
    return;
  }
  if (reply->is_null()) {
    write_json(res, 200, core::Json{{"ok", true}});
  } else {
    write_json(res, 200, *reply);
  }
}

}  // namespace

core::Error Server::Serve() { return ServeRoutes(Routes()); }

core::Error Server::ServeRoutes(std::span<const Route> routes) {
  auto& http = impl_->http;
  const std::string allowed[2] = {address_, "localhost:" + std::to_string(impl_->port)};
  auto is_allowed = [allowed](std::string_view host) { return host == allowed[0] || host == allowed[1]; };

  http.new_task_queue = [] { return new httplib::ThreadPool(32); };
  http.set_read_timeout(std::chrono::seconds(10));
  http.set_write_timeout(std::chrono::hours(24));

  http.set_pre_routing_handler([is_allowed](const httplib::Request& req, httplib::Response& res) {
    bool ok = is_allowed(req.get_header_value("Host"));
    if (ok) {
      std::string origin = req.get_header_value("Origin");
      if (!origin.empty()) {
        auto u = core::URL::Parse(origin);
        ok = u.ok() && is_allowed(u->Host);
      }
    }
    if (!ok) {
      plain(res, 403, "forbidden\n");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Content-Security-Policy", kCSP);
    return httplib::Server::HandlerResponse::Unhandled;
  });

  for (const Route& route : routes) {
    std::string pattern = route.path;  // plain paths: no regex characters in them
    if (std::string_view(route.method) == "GET") {
      http.Get(pattern, [this, &route](const httplib::Request& raw, httplib::Response& res) {
        auto [ctx, cancel] = core::WithCancel(core::Context::Background());
        Request req{raw, ctx, {}, false};
        run_route(*this, route, req, res);
        cancel();
      });
    } else {
      http.Post(pattern, [this, &route](const httplib::Request& raw, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
        auto [ctx, cancel] = core::WithCancel(core::Context::Background());
        Request req{raw, ctx, {}, false};
        // Keep at most 1 MiB; a longer body is cut off and then fails to parse.
        reader([&](const char* data, size_t n) {
          if (req.body.size() < kMaxBody) {
            req.body.append(data, std::min(n, kMaxBody - req.body.size()));
            if (req.body.size() == kMaxBody && n > 0) req.body_cut_off = true;
          } else {
            req.body_cut_off = true;
          }
          return true;
        });
        run_route(*this, route, req, res);
        cancel();
      });
    }
  }

  // Everything else is the page and its files.
  auto static_handler = [this](const httplib::Request& req, httplib::Response& res) {
    std::string dir = WebDir();
    auto read = [&](const std::string& rel) -> core::Result<std::string> {
      if (dir.empty()) {
        if (auto data = EmbeddedFile(rel)) return std::string(*data);
        return core::Error::New("open " + rel + ": file does not exist");
      }
      return core::ReadFile(std::filesystem::path(dir) / rel);
    };
    if (req.path == "/" || req.path == "/index.html") {
      auto page = read("index.html");
      if (!page) {
        plain(res, 500, page.error().text() + "\n");
        return;
      }
      core::ReplaceAll(*page, "{{TOKEN}}", token_);
      res.status = 200;
      res.set_header("Cache-Control", "no-store");
      res.set_content(*page, "text/html; charset=utf-8");
      return;
    }
    std::string rel = clean_web_path(req.path);
    core::Result<std::string> data = core::Error::New("not found");
    if (!rel.empty()) {
      if (!dir.empty() && !std::filesystem::is_regular_file(std::filesystem::path(dir) / rel)) {
        data = core::Error::New("not a file");
      } else {
        data = read(rel);
      }
    }
    if (!data) {
      plain(res, 404, "404 page not found\n");
      return;
    }
    res.status = 200;
    res.set_content(*data, content_type_for(rel));
  };
  http.Get(".*", static_handler);
  http.Post(".*", [static_handler](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
    reader([](const char*, size_t) { return true; });
    static_handler(req, res);
  });
  http.Put(".*", static_handler);
  http.Delete(".*", static_handler);
  http.Patch(".*", static_handler);
  http.Options(".*", static_handler);

  if (impl_->closed) return {};
  bool ok = http.listen_after_bind();
  if (!ok && !impl_->closed) return core::Error::New("the local server stopped accepting connections");
  return {};
}

}  // namespace quorvane::server
