#include "app/run.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "app/assistants.h"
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
constexpr auto kAnnounceEvery = std::chrono::seconds(15);

// A start at login waits for the computer to calm down before the page loads.
constexpr startup::Settle kLoginSettle{
    .Min = std::chrono::seconds(60),
    .Max = std::chrono::seconds(300),
    .Sample = std::chrono::seconds(5),
    .MaxBusy = 0.35,
};

// The program's own window. No error when the user closed it for good; an error when there is no
// window to be had here (the caller then shows the page in the browser).
// `ready` runs once the window is up (the watch for new versions of the program).
core::Error openWindow(bool background, bool tray_start, server::Server& srv,
                       const std::shared_ptr<config::Store>& store, const core::Context& ctx,
                       const std::function<void()>& ready) {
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
  w.UpdateLabel = [&srv] { return srv.AppUpdateLabel(); };
  w.OnUpdate = [&srv] { srv.AskAppUpdate(); };
  w.Ready = [&srv, ctx, ready](window::Control c) {
    srv.SetControl(server::Control{c.Activate, c.Quit, c.Hidden, c.Notify});
    ready();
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
  const std::string cache_dir = (*store)->CacheDir;

  // A copy that is already running serves this start: a start into the tray just ends, any other
  // hands its link over (the running copy comes forward). Decided before the settings folder is
  // taken, which only one copy may hold.
  if (!o.no_open) {
    if (tray_start ? server::Running(cache_dir) : server::Handoff(cache_dir, o.link)) return {};
  }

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
  // The page takes the link from the queue once it has loaded.
  if (!o.link.empty()) srv.QueueLink(o.link);

  // The result of Serve goes into a slot of one, so the serving task never waits for a reader.
  std::promise<core::Error> served;
  std::future<core::Error> serve_result = served.get_future();
  // The serving task keeps the manager alive: requests still running use it until Serve returns.
  std::thread([server, mgr, p = std::move(served)]() mutable { p.set_value(server->Serve()); }).detach();

  // The assistants' endpoint (a port of 0 or less: none, and the state says so by an empty address).
  if (o.mcp_port > 0) at_return.Add(startMCP(mgr, server, o.mcp_port));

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

  // Later starts find this copy here from now on.
  at_return.Add(srv.KeepAnnounced(cache_dir, kAnnounceEvery));
  // The watch for new versions of the program, started once, when the interface is ready. It ends
  // with the interrupt context; the server and the manager it asks live until then.
  auto started = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> watch_updates = [started, server, mgr, ctx = ctx] {
    if (started->exchange(true)) return;
    std::thread([server, mgr, ctx] { server->WatchAppUpdates(ctx); }).detach();
  };

  if (!o.browser) {
    core::Error err = openWindow(background, tray_start, srv, *store, ctx, watch_updates);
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
      watch_updates();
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
  watch_updates();
  startup::Foreground();
  srv.WaitIdle(ctx, kIdleLimit);
  return {};
}

}  // namespace quorvane::app
