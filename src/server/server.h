// The local server: the only way the page reaches the program. Loopback only, one token per
// process, every request guarded by Host and Origin, every JSON route by the token.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "manager/appupdate.h"
#include "server/background.h"
#include "server/progress.h"

namespace quorvane::manager {
class Manager;
}

namespace quorvane::server {

struct Route;
class Later;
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

// What the start of the assistants' endpoint recorded, for the settings page.
struct MCPInfo {
  std::string URL;    // the endpoint's address; empty when none was started
  std::string Token;  // left out of JSON when empty
  bool Running = false;
  std::string Error;  // why it is not running; left out of JSON when empty
};
void to_json(nlohmann::ordered_json& j, const MCPInfo& i);

// What GET /api/links hands the page: links handed over by later starts, oldest first, and two
// events since the last wait.
struct LinkEvents {
  std::vector<std::string> Links;
  bool Changed = false;    // the installed set changed outside the page
  bool AppUpdate = false;  // the user asked (from the tray) to see the program update
  bool empty() const { return Links.empty() && !Changed && !AppUpdate; }
};

// Whether another copy of the program announced in `folder` answers (a copy that crashed does not).
bool Running(const std::string& folder);
// Gives the link (may be empty) to the copy announced in `folder`; true when it took it. A copy
// that does not answer at all has its announcement removed, unless it changed meanwhile.
bool Handoff(const std::string& folder, const std::string& link);

// How the program's own update reaches the setup program: where the install is, and how the
// setup program is started. Tests replace them.
struct AppSetup {
  std::function<core::Result<std::filesystem::path>()> InstallDir = manager::AppInstallDir;
  std::function<core::Error(const std::filesystem::path& setup, const std::filesystem::path& dir, bool minimized)>
      Start = manager::StartAppInstaller;
  // The setup program stops this copy; the copy also quits by itself after this long, once the
  // answer to the request has gone out.
  std::chrono::milliseconds QuitAfter{1500};
};

class Server {
 public:
  // Binds 127.0.0.1:port (0: any free port) and makes the token. The clock times the page's
  // pings; it must outlive the server.
  static core::Result<std::unique_ptr<Server>> Listen(manager::Manager* m, int port,
                                                      const core::Clock& clock = core::SystemClock());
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

  // The window's (or the browser mode's) control record; Activate is the activation hook.
  void SetControl(Control c);
  Control GetControl() const;
  // Brings the interface to the user, if anything can.
  void activate();

  // What the assistant endpoint's start recorded.
  void SetMCP(std::string url, std::string token, bool running, std::string error);
  MCPInfo mcpInfo() const;

  // ---- The running copy's announcement ----
  // Writes "instance.json" into folder for this process; the function removes it again while it
  // is still this process's.
  core::Result<std::function<void()>> Announce(const std::string& folder);
  // Announces now, and while that fails, again every `every` in the background; the returned
  // function stops that and withdraws the announcement (once, whenever it is called).
  std::function<void()> KeepAnnounced(const std::string& folder, std::chrono::milliseconds every);

  // ---- Links and events for the page ----
  // A link from a later start; the page takes it with its next wait.
  void QueueLink(std::string link);
  // The installed set changed outside the page (an assistant installed or removed an addon).
  void NotifyChanged();
  // The user asked for the program update: the page shows it, the interface comes forward.
  void AskAppUpdate();
  // Takes everything waiting; with nothing waiting, keeps the wait that `defer` makes (a page's
  // request answered later) and answers it with the first link or event, holding no worker.
  // Checked and kept under one lock, so nothing queued meanwhile is missed.
  std::optional<LinkEvents> takeAll(const std::function<Later()>& defer);
  // Pages waiting for links now (for tests and diagnostics).
  std::size_t Waits();

  // The steps of running operations, by the ids the page chose.
  opTracker& Tracker() { return tracker_; }
  // Work that runs on after its request has been answered; Close ends and awaits it.
  Background& Tasks() { return tasks_; }

  // ---- The program's own update ----
  // The background watch: asks the update site `first` after the call and then `every` after
  // the end of each check, until ctx ends. A failed check is written to the log; a newer version
  // is told once, with a notification while the interface is hidden.
  void WatchAppUpdates(const core::Context& ctx, std::chrono::milliseconds first = std::chrono::seconds(20),
                       std::chrono::milliseconds every = std::chrono::hours(1));
  // Asks the update site now and remembers the answer.
  core::Result<manager::AppRelease> refreshAppUpdate(const core::Context& ctx);
  // The remembered answer, or a new one when `fresh` is set or none is remembered.
  core::Result<manager::AppRelease> AppRelease(const core::Context& ctx, bool fresh);
  // The tray menu's update item: "Обновить до X" once a newer X is known.
  std::string AppUpdateLabel() const;
  // Downloads and checks the setup program, starts it, and quits this copy shortly after.
  // Refused while another update runs (or has started) and while addons are being changed.
  core::Result<manager::AppRelease> UpdateApp(const core::Context& ctx);
  void SetAppSetup(AppSetup a);

 private:
  struct Impl;
  Server() = default;
  // The page and its files, from the embedded folder or the web folder.
  http::Response serveFile(const std::string& path) const;
  manager::Manager* m_ = nullptr;
  const core::Clock* clock_ = nullptr;
  std::string token_;
  std::string address_;  // "127.0.0.1:<port>"
  std::atomic<long long> last_ping_{0};
  std::atomic<int> busy_{0};
  mutable std::mutex mu_;  // web dir and the setup program's hooks
  std::string web_dir_;
  mutable std::mutex activateMu_;  // control record and MCP information
  Control control_;
  MCPInfo mcp_;
  // The link queue and the waits for it.
  std::mutex linkMu_;
  LinkEvents queued_;
  std::vector<Later> waiting_;
  // Answers the waiting requests, oldest first, while something is queued.
  void wake();
  LinkEvents takeLocked();
  AppSetup app_setup_;
  opTracker tracker_;
  // The program's own update: the last answer of the update site and the newest version told.
  mutable std::mutex appMu_;
  std::optional<manager::AppRelease> appRel_;
  std::string appTold_;
  // Set for good once an update has started: the process is about to be replaced.
  std::atomic<bool> updating_{false};
  Background tasks_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::server
