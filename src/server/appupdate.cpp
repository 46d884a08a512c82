// The program's own update as the server runs it: the background watch, the remembered answer for
// the page and the tray, the notification of a new version, and the update itself.
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "core/json.h"
#include "manager/manager.h"
#include "platform/clock.h"
#include "server/routes.h"
#include "server/server.h"
#include "source/http/progress.h"

namespace quorvane::server {

namespace {

constexpr auto kDownloadLimit = std::chrono::minutes(10);

// The program's log: a line with the local date and time in front, on standard error. Only the
// program's own update writes to it.
void logLine(const std::string& text) {
  platform::LocalTime t = platform::ToLocal(core::SystemClock().Now());
  std::string line =
      fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", t.year, t.month, t.day, t.hour, t.minute, t.second, text);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

void Server::SetAppSetup(AppSetup a) {
  std::lock_guard lock(mu_);
  app_setup_ = std::move(a);
}

core::Result<manager::AppRelease> Server::refreshAppUpdate(const core::Context& ctx) {
  auto rel = m_->AppUpdate(ctx);
  if (!rel) return rel.error();
  bool news = false;
  {
    std::lock_guard lock(appMu_);
    news = rel->Newer && rel->Latest != appTold_;
    if (news) appTold_ = rel->Latest;
    appRel_ = *rel;
  }
  if (news) {
    // A version seen while the interface is on screen is not told later either: the page shows it.
    Control c = GetControl();
    if (c.Notify && c.Hidden && c.Hidden()) {
      c.Notify("Доступна версия " + rel->Latest, "Нажмите, чтобы посмотреть, что нового");
    }
  }
  return rel;
}

void Server::WatchAppUpdates(const core::Context& ctx, std::chrono::milliseconds first,
                             std::chrono::milliseconds every) {
  if (!ctx.SleepFor(first)) return;
  for (;;) {
    if (auto rel = refreshAppUpdate(ctx); !rel && !ctx.Done()) logLine("update check: " + rel.error().text());
    if (!ctx.SleepFor(every)) return;
  }
}

core::Result<manager::AppRelease> Server::AppRelease(const core::Context& ctx, bool fresh) {
  if (!fresh) {
    std::lock_guard lock(appMu_);
    if (appRel_) return *appRel_;
  }
  return refreshAppUpdate(ctx);
}

std::string Server::AppUpdateLabel() const {
  std::lock_guard lock(appMu_);
  if (appRel_ && appRel_->Newer) return "Обновить до " + appRel_->Latest;
  return "Проверить обновления";
}

core::Result<manager::AppRelease> Server::UpdateApp(const core::Context& ctx) {
  bool idle = false;
  if (!updating_.compare_exchange_strong(idle, true)) return core::Error::New("обновление программы уже идёт");
  // Every refusal below leaves the program as it was, free to try again.
  auto refuse = [this](core::Error err) -> core::Result<manager::AppRelease> {
    updating_.store(false);
    return err;
  };
  AppSetup setup;
  {
    std::lock_guard lock(mu_);
    setup = app_setup_;
  }
  auto dir = setup.InstallDir();
  if (!dir) return refuse(dir.error());

  // The download goes on when the page that asked goes away, for at most ten minutes; whoever
  // follows its progress still does.
  auto [download_ctx, cancel] = core::WithTimeout(core::Context::Background(), kDownloadLimit);
  if (const source::ProgressFunc* progress = source::progressOf(ctx)) {
    download_ctx = source::WithProgress(download_ctx, *progress);
  }
  auto got = m_->DownloadAppUpdate(download_ctx);
  cancel();
  if (!got) return refuse(got.error());
  if (BusyCount() > 0) return refuse(core::Error::New("сначала дождитесь конца установки аддонов"));

  Control control = GetControl();
  const bool hidden = control.Hidden && control.Hidden();
  if (core::Error err = setup.Start(got->Setup, *dir, hidden)) return refuse(err);
  logLine(fmt::format("updating to {} with {}", got->Release.Latest, got->Setup.string()));
  if (control.Quit) {
    std::thread([quit = control.Quit, after = setup.QuitAfter] {
      std::this_thread::sleep_for(after);
      quit();
    }).detach();
  }
  return got->Release;
}

// GET /api/appupdate[?fresh=1]: what the update site offers against the running version.
Reply handleAppUpdate(Server& s, const Request& req) {
  auto rel = s.AppRelease(req.ctx, req.Flag("fresh"));
  if (!rel) return rel.error();
  return core::Json(*rel);
}

// POST /api/appupdate: replaces the program with the newest version; the program ends soon after
// the answer.
Reply handleUpdateApp(Server& s, const Request& req) {
  auto rel = s.UpdateApp(req.ctx);
  if (!rel) return rel.error();
  return core::Json(*rel);
}

}  // namespace quorvane::server
