// One request in flight, shared by its connection (on the I/O thread), the worker that runs its
// handler and whoever answers it later. Internal to the transport.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "server/http/http.h"

namespace quorvane::server::http::detail {

struct Exchange : std::enable_shared_from_this<Exchange> {
  Exchange() { req.ex_ = this; }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  // The handler reads the body through Request::Stream().
  void EnableStream() { req.stream_.emplace(BodyStream(this)); }

  Request req;
  core::CancelFunc cancel;

  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;  // an answer went to the connection
  bool gone = false;      // the peer went (or the server closed): nothing more is sent
  bool deferred = false;  // the handler will answer through a Pending

  // The body stream: the last chunk read for the handler, and where it stands.
  std::string chunk;
  std::size_t offset = 0;
  bool asked = false;  // a read is on its way
  bool ended = false;  // the body is complete
  core::Error failed;  // the body broke off or passed its limit

  // The connection's side; each posts its work to the I/O thread and does nothing once the
  // connection is gone. Set before the handler runs, never changed afterwards.
  std::function<void(Response)> on_answer;
  std::function<void()> on_more;
  std::function<void(std::chrono::steady_clock::duration, Response)> on_defer;

  // Answers once; false when answered before or the peer went.
  bool Answer(const std::function<Response()>& make);
  // The peer went: the context ends and a waiting body read returns.
  void Gone();
  // A chunk of the body for the stream (or its end, or its failure).
  void Fill(const char* data, std::size_t n, bool end, core::Error err);
};

}  // namespace quorvane::server::http::detail
