// The loopback client, on its own I/O context for the length of one call.
#include "server/http/client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace quorvane::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
// 1,048,576 bytes; a longer body fails the read, so the caller gets an error and not a cut-off
// answer.
constexpr std::uint64_t kMaxAnswer = 1 << 20;
}  // namespace

// Blocks the calling thread: connect, write and read each start the next from their completion
// handler, and the first failure or the finished read ends the chain through done.
core::Result<Answer> Send(const Call& call) {
  if (call.port <= 0 || call.port > 65535) return core::Error::New("no port to call");
  asio::io_context io{1};
  tcp::socket sock(io);
  const std::string host = "127.0.0.1:" + std::to_string(call.port);

  bhttp::request<bhttp::string_body> req;
  req.method_string(call.method);
  req.target(call.target);
  req.version(11);
  req.set(bhttp::field::host, host);
  for (const auto& [name, value] : call.headers.All()) req.insert(name, value);
  req.keep_alive(false);
  req.body() = call.body;
  // Needs the body in place, since the length field is worked out from it.
  req.prepare_payload();

  beast::flat_buffer buf;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(kMaxAnswer);
  error_code result = asio::error::timed_out;
  bool finished = false;
  auto done = [&](error_code ec) {
    result = ec;
    finished = true;
  };
  tcp::endpoint ep(asio::ip::address_v4::loopback(), static_cast<unsigned short>(call.port));
  sock.async_connect(ep, [&](error_code ec) {
    if (ec) return done(ec);
    bhttp::async_write(sock, req, [&](error_code ec2, std::size_t) {
      if (ec2) return done(ec2);
      bhttp::async_read(sock, buf, parser, [&](error_code ec3, std::size_t) { done(ec3); });
    });
  });
  // Returns early once the chain has ended, or when the limit passes; finished tells the two
  // apart.
  io.run_for(call.limit);
  if (!finished) {
    // Too slow: whatever is still on its way ends here.
    error_code ignored;
    sock.close(ignored);
    io.restart();
    // The handlers hold references to this function's locals, so the aborted operation must
    // complete before returning. It reports its own error through done, hence the timeout is set
    // again below.
    io.run();
    result = asio::error::timed_out;
  }
  // Only transport failures count as errors; a 404 or 500 comes back as an ordinary answer.
  if (result) return core::Error::New(host + ": " + result.message());
  Answer a;
  a.status = static_cast<int>(parser.get().result_int());
  a.body = std::move(parser.get().body());
  return a;
}

}  // namespace quorvane::server::http
