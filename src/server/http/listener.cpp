// The listener and its connections, on one I/O thread (Asio and Beast stay in this file).
//
// A connection reads one header at a time under a deadline for the whole header, asks the
// router what to do, reads (or refuses) the body, and hands the request to a worker. While the
// handler runs, the connection watches its socket: when the peer closes it, the request's
// context ends. The answer comes back to the I/O thread from whatever thread gave it.
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <list>

#include "core/strings.h"
#include "platform/limits.h"
#include "server/http/exchange.h"
#include "server/http/http.h"
#include "server/http/pool.h"

namespace quorvane::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// A refused body is read and dropped for a moment before closing, so that the peer reads the
// answer instead of a reset; never more than this.
constexpr std::uint64_t kDrainBytes = 16 << 20;
constexpr auto kDrainTime = std::chrono::seconds(1);
// Descriptors kept for everything else the process opens (files, outgoing connections).
constexpr std::size_t kReservedFiles = 256;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-decoded path; nothing for a malformed escape.
std::optional<std::string> decode_path(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%') {
      out += p[i];
      continue;
    }
    if (i + 2 >= p.size()) return std::nullopt;
    int hi = hex_digit(p[i + 1]), lo = hex_digit(p[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool is_continue_expected(const Headers& h) { return core::EqualFoldASCII(h.Get("Expect"), "100-continue"); }

}  // namespace

class Conn;

struct Listener::Impl : std::enable_shared_from_this<Listener::Impl> {
  explicit Impl(Options o) : opts(o), pool(o.max_workers) {}

  void Accept();
  void Shutdown();
  bool EvictOne();
  void Remove(Conn* c);

  Options opts;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer backoff{io};
  int port = 0;
  std::size_t max_conns = 0;
  std::atomic<bool> closed{false};
  std::atomic<std::size_t> open_conns{0};
  error_code fatal;
  Router router;
  std::list<std::shared_ptr<Conn>> conns;  // the I/O thread's only
  Pool pool;
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(Listener::Impl& impl, tcp::socket s)
      : impl_(impl),
        sock_(std::move(s)),
        timer_(impl.io),
        defer_timer_(impl.io),
        buf_(impl.opts.header_limit + kChunk) {
    error_code ec;
    sock_.non_blocking(true, ec);  // the watch's peek must never wait
  }

  std::list<std::shared_ptr<Conn>>::iterator pos;

  void Start() { ReadHeader(); }

  // Only connections waiting for a header may be pushed out to make room.
  bool Evictable() const { return state_ == State::kHeader; }
  std::chrono::steady_clock::time_point WaitingSince() const { return since_; }

  void Close() {
    if (state_ == State::kClosed) return;
    auto keep = shared_from_this();  // the list may hold the last reference
    state_ = State::kClosed;
    if (ex_) ex_->Gone();
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    timer_.cancel();
    defer_timer_.cancel();
    impl_.Remove(this);
  }

 private:
  enum class State { kHeader, kContinue, kBody, kHandling, kWriting, kDraining, kClosed };

  using Parser = bhttp::request_parser<bhttp::buffer_body>;

  // One deadline at a time: the header, a body byte, the answer, the drain.
  void Arm(std::chrono::steady_clock::duration d) {
    std::uint64_t gen = ++timer_gen_;
    timer_.expires_after(d);
    timer_.async_wait([self = shared_from_this(), gen](error_code ec) {
      if (!ec && gen == self->timer_gen_) self->Close();
    });
  }
  void Disarm() {
    ++timer_gen_;
    timer_.cancel();
  }

  void ReadHeader() {
    state_ = State::kHeader;
    since_ = std::chrono::steady_clock::now();
    ex_.reset();
    closing_ = false;
    has_body_ = false;
    head_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(impl_.opts.header_limit));
    // Each request's own limit is set once its header is in. (Not boost::none: this Beast
    // compares a length against an empty limit as "over".)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    Arm(impl_.opts.header_timeout);
    bhttp::async_read_header(sock_, buf_, *parser_,
                             [self = shared_from_this()](error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(error_code ec) {
    if (state_ != State::kHeader) return;
    Disarm();
    if (ec) {
      closing_ = true;
      if (ec == bhttp::error::header_limit) return Reply(Response::Text(431, "431 Request Header Fields Too Large\n"));
      if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
          ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
        return Reply(Response::Text(400, "400 Bad Request\n"));
      }
      return Close();
    }
    const auto& msg = parser_->get();
    auto ex = std::make_shared<detail::Exchange>();
    Request& r = ex->req;
    r.method = std::string(msg.method_string());
    r.target = std::string(msg.target());
    std::string_view target = r.target;
    auto q = target.find('?');
    auto path = decode_path(target.substr(0, q));
    if (!target.starts_with('/') || !path) {
      closing_ = true;
      return Reply(Response::Text(400, "400 Bad Request\n"));
    }
    r.path = std::move(*path);
    if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
    for (const auto& f : msg) r.headers.Add(std::string(f.name_string()), std::string(f.value()));
    if (auto n = parser_->content_length()) r.content_length = *n;
    r.chunked = parser_->chunked();
    has_body_ = r.chunked || (r.content_length && *r.content_length > 0);
    head_ = r.method == "HEAD";

    Plan plan;
    try {
      plan = impl_.router(r);
    } catch (...) {
      plan.answer = Response::Text(500, "internal server error\n");
    }
    if (plan.answer || !plan.handler) {
      if (has_body_) closing_ = true;  // the body stays unread
      return Reply(plan.answer ? std::move(*plan.answer) : Response::Text(500, "internal server error\n"));
    }
    if (has_body_) {
      if (r.content_length && *r.content_length > plan.body_limit) {
        closing_ = true;
        return Reply(std::move(plan.too_large));
      }
      parser_->body_limit(plan.body_limit);
    }
    too_large_ = std::move(plan.too_large);
    mode_ = plan.body;
    handler_ = std::move(plan.handler);
    Bind(ex);
    ex_ = std::move(ex);
    if (mode_ == BodyMode::kStream) ex_->EnableStream();

    if (has_body_ && !parser_->is_done() && is_continue_expected(r.headers) && msg.version() >= 11) {
      state_ = State::kContinue;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      Arm(impl_.opts.write_timeout);
      asio::async_write(sock_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](error_code ec, std::size_t) {
                          if (self->state_ != State::kContinue) return;
                          self->Disarm();
                          if (ec) return self->Close();
                          self->Proceed();
                        });
      return;
    }
    Proceed();
  }

  // Connects the exchange to this connection: whatever thread answers, the work lands here.
  void Bind(const std::shared_ptr<detail::Exchange>& ex) {
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    ex->req.ctx = ctx;
    ex->cancel = cancel;
    std::weak_ptr<Listener::Impl> wimpl = impl_.weak_from_this();
    std::weak_ptr<Conn> wconn = weak_from_this();
    std::weak_ptr<detail::Exchange> wex = ex;
    auto post = [wimpl, wconn](auto fn) {
      if (auto impl = wimpl.lock()) {
        asio::post(impl->io, [wconn, fn = std::move(fn)]() mutable {
          if (auto c = wconn.lock()) fn(*c);
        });
      }
    };
    ex->on_answer = [post, wex](Response r) {
      post([wex, r = std::move(r)](Conn& c) mutable { c.Finish(wex.lock(), std::move(r)); });
    };
    ex->on_more = [post, wex] { post([wex](Conn& c) { c.StreamMore(wex.lock()); }); };
    ex->on_defer = [post, wex](std::chrono::steady_clock::duration d, Response fallback) {
      post([wex, d, fallback = std::move(fallback)](Conn& c) mutable {
        c.ArmDefer(wex.lock(), d, std::move(fallback));
      });
    };
  }

  void Proceed() {
    if (parser_->is_done() || mode_ == BodyMode::kStream) return Dispatch();
    ReadBody();
  }

  void PointBodyAt(char* data, std::size_t n) {
    auto& body = parser_->get().body();
    body.data = data;
    body.size = n;
    body.more = true;
  }

  void ReadBody() {
    state_ = State::kBody;
    PointBodyAt(scratch_.data(), scratch_.size());
    Arm(impl_.opts.body_idle_timeout);
    ReadBodySome(nullptr);
  }

  // One read of the body for both uses (one instance of the library's read to compile): for the
  // handler's stream when ex is set, else before the handler runs.
  void ReadBodySome(std::shared_ptr<detail::Exchange> ex) {
    bhttp::async_read_some(sock_, buf_, *parser_,
                           [self = shared_from_this(), ex = std::move(ex)](error_code ec, std::size_t) {
                             if (ex) return self->OnStream(ex, ec);
                             self->OnBody(ec);
                           });
  }

  void OnBody(error_code ec) {
    if (state_ != State::kBody) return;
    Disarm();
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec == bhttp::error::body_limit) {
      closing_ = true;
      return Reply(std::move(too_large_));
    }
    if (ec) return Close();  // the peer went, or the body is malformed
    std::size_t got = scratch_.size() - parser_->get().body().size;
    if (mode_ == BodyMode::kBuffer) ex_->req.body.append(scratch_.data(), got);
    if (parser_->is_done()) return Dispatch();
    ReadBody();
  }

  void Dispatch() {
    state_ = State::kHandling;
    if (parser_->is_done()) Watch();
    impl_.pool.Submit([ex = ex_, handler = std::move(handler_)]() {
      Response r;
      try {
        r = handler(ex->req);
      } catch (...) {
        r = Response::Text(500, "internal server error\n");
      }
      bool deferred;
      {
        std::lock_guard lock(ex->mu);
        deferred = ex->deferred;
      }
      if (!deferred) ex->Answer([&] { return std::move(r); });
    });
  }

  // While the handler runs: a readable socket with nothing to read means the peer closed.
  void Watch() {
    if (watching_ || state_ != State::kHandling) return;
    watching_ = true;
    std::uint64_t gen = ++watch_gen_;
    sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), gen](error_code ec) {
      if (gen != self->watch_gen_ || !self->watching_) return;
      self->watching_ = false;
      if (self->state_ != State::kHandling) return;
      if (ec) return self->PeerGone();
      char c;
      error_code rec;
      std::size_t n = self->sock_.receive(asio::buffer(&c, 1), tcp::socket::message_peek, rec);
      if (rec == asio::error::would_block || rec == asio::error::try_again) return self->Watch();
      if (rec || n == 0) return self->PeerGone();
      // Bytes of a next request came early: leave them for after the answer.
    });
  }

  void Unwatch() {
    if (!watching_) return;
    watching_ = false;
    ++watch_gen_;
    error_code ec;
    sock_.cancel(ec);  // the watch is the only operation on the socket now
  }

  void PeerGone() {
    if (ex_) ex_->Gone();
    Close();
  }

  // The handler asks for more of the body.
  void StreamMore(const std::shared_ptr<detail::Exchange>& ex) {
    if (!ex) return;
    if (ex != ex_ || state_ != State::kHandling) return ex->Gone();
    Unwatch();
    if (parser_->is_done()) return ex->Fill(nullptr, 0, true, {});
    stream_reading_ = true;
    PointBodyAt(scratch_.data(), scratch_.size());
    Arm(impl_.opts.body_idle_timeout);
    ReadBodySome(ex);
  }

  void OnStream(const std::shared_ptr<detail::Exchange>& ex, error_code ec) {
    if (ex != ex_ || state_ != State::kHandling || !stream_reading_) return;
    stream_reading_ = false;
    Disarm();
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec == bhttp::error::body_limit) {
      closing_ = true;
      return ex->Fill(nullptr, 0, false, core::Error::New("тело запроса больше допустимого"));
    }
    if (ec) return PeerGone();
    std::size_t got = scratch_.size() - parser_->get().body().size;
    bool done = parser_->is_done();
    if (got == 0 && !done) return StreamMore(ex);  // only framing was read
    ex->Fill(scratch_.data(), got, done, {});
    if (done) Watch();
  }

  void ArmDefer(const std::shared_ptr<detail::Exchange>& ex, std::chrono::steady_clock::duration d, Response fallback) {
    if (!ex || ex != ex_ || state_ != State::kHandling) return;
    defer_timer_.expires_after(d);
    defer_timer_.async_wait(
        [wex = std::weak_ptr<detail::Exchange>(ex), fallback = std::move(fallback)](error_code ec) mutable {
          if (ec) return;
          if (auto ex = wex.lock()) ex->Answer([&] { return std::move(fallback); });
        });
  }

  // The handler's answer (or a later one) for the request in flight.
  void Finish(const std::shared_ptr<detail::Exchange>& ex, Response r) {
    if (!ex || ex != ex_ || state_ != State::kHandling) return;
    Unwatch();
    defer_timer_.cancel();
    if (stream_reading_) {
      stream_reading_ = false;
      error_code ec;
      sock_.cancel(ec);
    }
    if (!parser_->is_done()) closing_ = true;  // the handler left part of the body unread
    Reply(std::move(r));
  }

  void Reply(Response r) {
    state_ = State::kWriting;
    bool header_in = parser_ && parser_->is_header_done();
    keep_alive_ = !closing_ && !r.close && header_in && parser_->get().keep_alive() && !impl_.closed;
    res_.emplace();
    res_->version(header_in ? parser_->get().version() : 11);
    res_->result(static_cast<unsigned>(r.status));
    for (auto& [name, value] : r.headers.All()) res_->insert(name, value);
    res_->keep_alive(keep_alive_);
    if (head_ && header_in) {
      res_->content_length(r.body.size());
    } else {
      res_->body() = std::move(r.body);
      res_->prepare_payload();
    }
    Arm(impl_.opts.write_timeout);
    bhttp::async_write(sock_, *res_, [self = shared_from_this()](error_code ec, std::size_t) { self->OnWritten(ec); });
  }

  void OnWritten(error_code ec) {
    if (state_ != State::kWriting) return;
    Disarm();
    res_.reset();
    if (ec) return Close();
    if (keep_alive_) return ReadHeader();
    bool unread = has_body_ && parser_ && parser_->is_header_done() && !parser_->is_done();
    if (unread) return Drain();
    Close();
  }

  // After refusing a body: tell the peer we are done, drop what it still sends for a moment,
  // then close, so that it reads the answer rather than a reset.
  void Drain() {
    state_ = State::kDraining;
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    drained_ = 0;
    Arm(kDrainTime);
    DrainSome();
  }

  void DrainSome() {
    sock_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (self->state_ != State::kDraining) return;
      self->drained_ += n;
      if (ec || self->drained_ > kDrainBytes) return self->Close();
      self->DrainSome();
    });
  }

  Listener::Impl& impl_;
  tcp::socket sock_;
  asio::steady_timer timer_;
  asio::steady_timer defer_timer_;
  std::uint64_t timer_gen_ = 0;
  beast::flat_buffer buf_;
  std::array<char, kChunk> scratch_{};
  std::optional<Parser> parser_;
  std::optional<bhttp::response<bhttp::string_body>> res_;
  std::shared_ptr<detail::Exchange> ex_;
  Handler handler_;
  Response too_large_;
  BodyMode mode_ = BodyMode::kDiscard;
  State state_ = State::kHeader;
  std::chrono::steady_clock::time_point since_;
  bool has_body_ = false;
  bool head_ = false;
  bool closing_ = false;
  bool keep_alive_ = false;
  bool watching_ = false;
  bool stream_reading_ = false;
  std::uint64_t watch_gen_ = 0;
  std::uint64_t drained_ = 0;
};

void Listener::Impl::Accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket s) {
    if (closed || !acceptor.is_open()) return;
    if (ec) {
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
          ec.value() == ENFILE) {
        // Out of descriptors: make room and try again shortly rather than spin.
        EvictOne();
        backoff.expires_after(std::chrono::milliseconds(100));
        backoff.async_wait([this](error_code e) {
          if (!e && !closed) Accept();
        });
        return;
      }
      if (ec == asio::error::connection_aborted || ec.value() == EPROTO || ec.value() == EPERM) return Accept();
      fatal = ec;
      io.stop();
      return;
    }
    if (conns.size() >= max_conns && !EvictOne()) {
      error_code e;
      s.close(e);
      return Accept();
    }
    error_code e;
    s.set_option(tcp::no_delay(true), e);
    auto c = std::make_shared<Conn>(*this, std::move(s));
    conns.push_front(c);
    c->pos = conns.begin();
    ++open_conns;
    c->Start();
    Accept();
  });
}

// Pushes out the connection that has waited longest for its header.
bool Listener::Impl::EvictOne() {
  Conn* oldest = nullptr;
  for (const auto& c : conns) {
    if (c->Evictable() && (!oldest || c->WaitingSince() < oldest->WaitingSince())) oldest = c.get();
  }
  if (!oldest) return false;
  oldest->Close();
  return true;
}

void Listener::Impl::Remove(Conn* c) {
  conns.erase(c->pos);  // may destroy c: nothing of it is touched afterwards
  --open_conns;
}

void Listener::Impl::Shutdown() {
  error_code ec;
  acceptor.close(ec);
  backoff.cancel();
  std::vector<std::shared_ptr<Conn>> all(conns.begin(), conns.end());
  for (const auto& c : all) c->Close();
  io.stop();
}

core::Result<std::unique_ptr<Listener>> Listener::Listen(int port, Options opts) {
  auto bind_error = [port](const std::string& step, const std::string& reason) {
    return core::Error::Format("listen tcp 127.0.0.1:{}: {}: {}", port, step, reason);
  };
  if (port < 0 || port > 65535) return bind_error("bind", "invalid port");
  std::size_t files = platform::RaiseOpenFileLimit();
  auto impl = std::make_shared<Impl>(opts);
  impl->max_conns = std::max<std::size_t>(
      16, std::min(opts.max_connections, files > 2 * kReservedFiles ? files - kReservedFiles : files / 2));
  tcp::endpoint ep(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  error_code ec;
  impl->acceptor.open(ep.protocol(), ec);
  // Address reuse only, never port sharing: no other process may bind this port beside us.
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (ec) return bind_error("bind", core::ToLowerASCII(ec.message()));
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return bind_error("listen", core::ToLowerASCII(ec.message()));
  impl->port = impl->acceptor.local_endpoint(ec).port();
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

Listener::~Listener() {
  Close();
  // Handlers see their context end; wait for them, so none outlives what it was given.
  impl_->pool.Stop();
}

int Listener::Port() const { return impl_->port; }

std::string Listener::Address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

std::size_t Listener::Connections() const { return impl_->open_conns.load(); }

core::Error Listener::Serve(Router router) {
  Impl& impl = *impl_;
  if (impl.closed) return {};
  impl.router = std::move(router);
  impl.Accept();
  try {
    impl.io.run();
  } catch (const std::exception& e) {
    impl.Shutdown();
    return core::Error::New(std::string("the local server stopped: ") + e.what());
  }
  if (impl.fatal && !impl.closed) {
    return core::Error::New("the local server stopped accepting connections: " + impl.fatal.message());
  }
  return {};
}

void Listener::Close() {
  if (impl_->closed.exchange(true)) return;
  // Runs on the I/O thread if Serve runs (or later runs); never otherwise, and nothing is open then.
  asio::post(impl_->io, [impl = impl_.get()] { impl->Shutdown(); });
}

}  // namespace quorvane::server::http
