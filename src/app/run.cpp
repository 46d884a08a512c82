#include "app/run.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "config/store.h"
#include "core/time.h"
#include "manager/links.h"
#include "manager/manager.h"
#include "platform/autostart.h"
#include "server/server.h"
#include "server/shell.h"
#include "window/window.h"

namespace quorvane::app {

namespace {

// Functions to run when run() returns, the last registered first.
class AtReturn {
 public:
  ~AtReturn() {
    for (auto it = fns_.rbegin(); it != fns_.rend(); ++it) (*it)();
  }
  void Add(std::function<void()> fn) { fns_.push_back(std::move(fn)); }

 private:
  std::vector<std::function<void()>> fns_;
};

constexpr auto kPageClosedAfter = std::chrono::seconds(45);
constexpr auto kIdleLimit = std::chrono::seconds(180);
constexpr auto kChangeFinishes = std::chrono::seconds(5);

// A start at login waits for the computer to calm down before the page loads.
constexpr startup::Settle kLoginSettle{
    .Min = std::chrono::seconds(60),
    .Max = std::chrono::seconds(300),
    .Sample = std::chrono::seconds(5),
    .MaxBusy = 0.35,
};

// The program's own window. No error when the user closed it for good; an error when there is no
// window to be had here (the caller then shows the page in the browser).
core::Error openWindow(bool background, bool tray_start, server::Server& srv,
                       const std::shared_ptr<config::Store>& store, const core::Context& ctx) {
  window::Options w;
  w.Title = "Quorvane";
  w.URL = srv.URL();
  w.DataDir = (std::filesystem::path(store->CacheDir) / "webview").string();
  w.Width = 1180;
  w.Height = 800;
  w.MinWidth = 900;
  w.MinHeight = 560;
  w.Minimized = tray_start;
  w.CloseToTray = [store] { return store->Settings().TrayOnClose(); };
  if (background) w.Later = kLoginSettle.Calm(ctx);
  w.Shown = startup::Foreground;
  w.Ready = [&srv, ctx](window::Control c) {
    srv.SetControl(server::Control{c.Activate, c.Quit, c.Hidden, c.Notify});
    // An interrupt (Ctrl+C, the session ending) closes the window, and with it the program.
    std::thread([ctx, quit = c.Quit] {
      ctx.Wait();
      quit();
    }).detach();
  };
  return window::Open(std::move(w));
}

}  // namespace

core::Error run(const RunOptions& o, const core::Context& interrupt) {
  AtReturn at_return;

  // A start at login (not one that brings a link or serves a browser) goes quietly: low priority
  // until the window is first shown, the page loaded once the system has settled.
  const bool background = o.autostart && o.link.empty() && !o.no_open && !o.browser;
  const bool tray_start = (o.minimized || background) && o.link.empty();
  if (background) startup::Background();

  // The start entry follows the program when it moves; this runs in every mode.
  platform::autostart::Refresh();

  if (!o.link.empty()) {
    if (auto l = manager::ParseLink(o.link); !l) return l.error();
  }

  auto store = config::Store::Open(o.data_dir);
  if (!store) return store.error();
  // From here on this copy is the only writer of the settings and records.
  if (core::Error err = (*store)->Claim()) return err;

  std::shared_ptr<manager::Manager> mgr = manager::Manager::New(*store);
  // Folder changes a crash cut short are put in order before anything else can run.
  mgr->Recover();
  // On the way out no new folder change starts, and one already moving folders may finish (or
  // roll back) first. Registered first, so it runs last.
  at_return.Add([mgr] { (void)mgr->Close(kChangeFinishes); });

  auto listened = server::Server::Listen(mgr.get(), o.port);
  if (!listened) return listened.error();
  // Shared with the serving task, which is not awaited: it ends with the process.
  std::shared_ptr<server::Server> server = std::move(*listened);
  server::Server& srv = *server;
  at_return.Add([server] { server->Close(); });
  srv.SetWebDir(o.web_dir);

  // The result of Serve goes into a slot of one, so the serving task never waits for a reader.
  std::promise<core::Error> served;
  std::future<core::Error> serve_result = served.get_future();
  // The serving task keeps the manager alive: requests still running use it until Serve returns.
  std::thread([server, mgr, p = std::move(served)]() mutable { p.set_value(server->Serve()); }).detach();

  auto [ctx, release] = core::WithCancel(interrupt);
  at_return.Add([release = release] { release(); });

  if (o.no_open) {
    std::fputs((srv.URL() + "\n").c_str(), stdout);
    std::fflush(stdout);
    for (;;) {
      if (serve_result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return serve_result.get();
      if (!ctx.SleepFor(std::chrono::milliseconds(200))) return {};
    }
  }

  if (!o.browser) {
    core::Error err = openWindow(background, tray_start, srv, *store, ctx);
    if (!err) return {};
    // Said once; the program carries on without its window.
    const bool quiet = background;
    std::fputs(("Quorvane: " + err.text() +
                (quiet ? "; serving in the background" : "; showing the page in the browser") + "\n")
                   .c_str(),
               stderr);
    // A start with the desktop session opens no browser at login: the program serves in the
    // background (checks, assistants) until it is stopped.
    if (quiet) {
      ctx.Wait();
      return {};
    }
  }

  // Without a window of its own the program shows the page in the default browser.
  const std::string url = srv.URL();
  if (auto err = server::openExternal(url)) return err;
  server::Control control;
  control.Hidden = [weak = std::weak_ptr<server::Server>(server)] {
    auto s = weak.lock();
    long long now = core::UnixSeconds(core::SystemClock().Now());
    return !s || now - s->LastPing() > kPageClosedAfter.count();
  };
  control.Activate = [url, hidden = control.Hidden] {
    if (hidden()) (void)server::openExternal(url);  // nothing to tell: the page is closed
  };
  control.Quit = [cancel = release] { cancel(); };
  srv.SetControl(control);
  startup::Foreground();
  srv.WaitIdle(ctx, kIdleLimit);
  return {};
}

}  // namespace quorvane::app
