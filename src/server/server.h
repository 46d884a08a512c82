// The local server: the only way the page reaches the program. Loopback only, one token per
// process, every request guarded by Host and Origin, every JSON route by the token.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "server/background.h"
#include "server/progress.h"

namespace quorvane::manager {
class Manager;
}

namespace quorvane::server {

struct Route;
namespace http {
struct Response;
}

// What the server may ask of the window (or, in browser mode, of the entry).
struct Control {
  std::function<void()> Activate;                                      // bring the page forward
  std::function<void()> Quit;                                          // end the program
  std::function<bool()> Hidden;                                        // the page is not being looked at
  std::function<void(const std::string&, const std::string&)> Notify;  // title, text (may be empty)
};

class Server {
 public:
  // Binds 127.0.0.1:port (0: any free port) and makes the token.
  static core::Result<std::unique_ptr<Server>> Listen(manager::Manager* m, int port);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:<port>/"
  std::string URL() const;
  // Runs until Close; no error when it ended because it was closed.
  core::Error Serve();
  // Serve with another route table (tests use it to reach the request plumbing directly).
  core::Error ServeRoutes(std::span<const Route> routes);
  void Close();

  // Folder to serve the page from instead of the embedded files (empty: embedded).
  void SetWebDir(std::string dir);
  std::string WebDir() const;

  const std::string& Token() const { return token_; }
  manager::Manager* Manager() const { return m_; }

  // Unix seconds of the page's last ping (0 before the first).
  long long LastPing() const { return last_ping_.load(); }
  void Ping();
  // Blocks until ctx ends or the page has not pinged for longer than limit; looks every tick.
  void WaitIdle(const core::Context& ctx, std::chrono::seconds limit,
                std::chrono::milliseconds tick = std::chrono::seconds(5));

  // The number of operations that must not be cut short.
  void Busy(int delta) { busy_.fetch_add(delta); }
  int BusyCount() const { return busy_.load(); }

  void SetControl(Control c);
  Control GetControl() const;

  // The steps of running operations, by the ids the page chose.
  opTracker& Tracker() { return tracker_; }
  // Work that runs on after its request has been answered; Close ends and awaits it.
  Background& Tasks() { return tasks_; }

 private:
  struct Impl;
  Server() = default;
  // The page and its files, from the embedded folder or the web folder.
  http::Response serveFile(const std::string& path) const;
  manager::Manager* m_ = nullptr;
  std::string token_;
  std::string address_;  // "127.0.0.1:<port>"
  std::atomic<long long> last_ping_{0};
  std::atomic<int> busy_{0};
  mutable std::mutex mu_;  // web dir and control record
  std::string web_dir_;
  Control control_;
  opTracker tracker_;
  Background tasks_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::server
