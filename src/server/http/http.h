// A small HTTP/1.1 server for loopback listeners: one I/O thread reads and writes every
// connection, a bounded pool of workers runs the handlers.
//
// What it guarantees, whoever connects:
// - a request's header arrives within one deadline for the whole header, or the connection goes;
// - the router sees the header before any byte of the body is read, and decides how much body a
//   request may have; a longer declared body is refused at once, a chunked one when it passes;
// - a handler's context ends when the peer closes its connection;
// - a handler may answer later, from any thread, without holding a worker while it waits;
// - a request body may be read as a stream, with the socket read only as fast as the handler reads.
//
// No Boost here: the library stays inside listener.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace quorvane::server::http {

namespace detail {
struct Exchange;
}

// Header fields in their order; names compare without regard to ASCII case.
class Headers {
 public:
  // The first value of the field, or empty.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Add(std::string name, std::string value);
  // Replaces every field of that name with one.
  void Set(std::string name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  bool close = false;  // end the connection after this answer

  // A plain-text answer.
  static Response Text(int status, std::string text);
};

// The body of a request read as it arrives. Read blocks the calling worker until bytes come;
// the connection is read no faster than that.
class BodyStream {
 public:
  // Up to n bytes into buf: 0 once the body has ended; an error when the peer went, the body
  // broke off or passed the request's limit.
  core::Result<std::size_t> Read(char* buf, std::size_t n);
  // The declared length, when the request declared one (not for chunked bodies).
  std::optional<std::uint64_t> Length() const;

 private:
  friend struct detail::Exchange;
  explicit BodyStream(detail::Exchange* ex) : ex_(ex) {}
  detail::Exchange* ex_;
};

// A request answered later. Copies share the request; any thread may answer it.
class Pending {
 public:
  Pending() = default;
  // Answers with what make returns, if the request is still open: make runs under the request's
  // lock, so the deadline's fallback and a wake-up never both answer. False when the request was
  // already answered or its peer went (make is then not called).
  bool Answer(const std::function<Response()>& make) const;
  bool Answer(Response r) const;
  // True once answered or once the peer went.
  bool Done() const;

 private:
  friend class Request;
  friend struct detail::Exchange;
  explicit Pending(std::shared_ptr<detail::Exchange> ex) : ex_(std::move(ex)) {}
  std::shared_ptr<detail::Exchange> ex_;
};

class Request {
 public:
  std::string method;  // as sent ("GET", "POST", ...)
  std::string target;  // as sent ("/api/x?y=1")
  std::string path;    // the target's path, percent-decoded
  std::string query;   // the target's raw query, without "?"
  Headers headers;
  std::optional<std::uint64_t> content_length;  // declared length; none for chunked or no body
  bool chunked = false;
  std::string body;  // the whole body, when the plan asked for it
  // Ends when the peer closes the connection (and once the request has been answered).
  core::Context ctx;

  // The body as a stream, when the plan asked for one; null otherwise.
  BodyStream* Stream();
  // Answers later: the handler keeps the Pending and returns; what it returns is then not sent.
  // Without an answer by the deadline, the fallback goes.
  Pending Defer(std::chrono::steady_clock::duration wait, Response fallback);

 private:
  friend struct detail::Exchange;
  detail::Exchange* ex_ = nullptr;  // the exchange that holds this request
  std::optional<BodyStream> stream_;
};

// Runs on a worker.
using Handler = std::function<Response(Request&)>;

enum class BodyMode {
  kBuffer,   // read the whole body into Request::body before the handler runs
  kDiscard,  // read and drop it
  kStream,   // the handler reads it through Request::Stream()
};

// What to do with a request once its header is in; decided on the I/O thread, so quickly.
struct Plan {
  // Answer this at once, without reading any of the body (then the connection closes if a body
  // was announced).
  std::optional<Response> answer;
  Handler handler;
  BodyMode body = BodyMode::kDiscard;
  std::uint64_t body_limit = 0;  // most body bytes taken
  Response too_large = Response::Text(413, "request body too large\n");
};

// Sees the request without its body (body and ctx are not set yet).
using Router = std::function<Plan(const Request& head)>;

struct Options {
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};  // the whole header, and a keep-alive wait
  std::size_t header_limit = 64 * 1024;
  std::chrono::milliseconds body_idle_timeout{std::chrono::seconds(60)};  // no body byte for this long
  std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};      // one whole answer
  std::size_t max_connections = 1024;
  std::size_t max_workers = 128;
};

// A bound TCP listener on 127.0.0.1 and the server that runs on it.
class Listener {
 public:
  // Binds 127.0.0.1:port (0: a free port chosen by the system), with SO_REUSEADDR only.
  static core::Result<std::unique_ptr<Listener>> Listen(int port, Options opts = {});
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Port() const;
  // "127.0.0.1:<port>"
  std::string Address() const;
  // Serves on the calling thread until Close; no error when it ended because it was closed.
  core::Error Serve(Router router);
  // Any thread, also before Serve (which then returns at once). Requests in flight see their
  // context end.
  void Close();

  // Connections open now (for tests and diagnostics).
  std::size_t Connections() const;

  struct Impl;

 private:
  explicit Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvane::server::http
