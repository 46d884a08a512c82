// The server under test: listening on a free port of 127.0.0.1 once Listen is called, serving on a
// thread of its own once Serve is called (tests set its hooks in between), and closed and waited
// for when the object ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/time.h"
#include "server/routes.h"
#include "server/server.h"

namespace quorvane::server {

class Serving {
 public:
  Serving() = default;
  ~Serving() { Reset(); }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

  // The clock must outlive the server. A failure throws, which fails the test's set-up.
  void Listen(manager::Manager* m = nullptr, const core::Clock& clock = core::SystemClock()) {
    auto s = Server::Listen(m, 0, clock);
    if (!s) throw std::runtime_error("listen: " + s.error().text());
    srv_ = std::move(*s);
    port_ = std::stoi(srv_->URL().substr(std::string("http://127.0.0.1:").size()));
  }
  // Serves the given routes, by default the program's own.
  void Serve(std::span<const Route> routes = Routes()) {
    thread_ = std::thread([this, routes] { EXPECT_FALSE(srv_->ServeRoutes(routes)); });
  }
  // Closes the server and waits for its thread; the server object stays for the test to read.
  void Stop() {
    if (srv_) srv_->Close();
    if (thread_.joinable()) thread_.join();
  }
  // Stops and ends the server, before what it uses goes.
  void Reset() {
    Stop();
    srv_.reset();
  }

  Server* operator->() const { return srv_.get(); }
  Server& operator*() const { return *srv_; }
  int Port() const { return port_; }
  // The Host header the guard admits.
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<Server> srv_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quorvane::server
