// Loads the desktop module (built into the program as bytes) into memory and runs the window from
// it. Loading GTK and WebKitGTK costs a few hundred milliseconds and needs them installed, so only
// a start that opens a window pays for it: the server-only mode and a second start that hands its
// link over stay quick, and a desktop without WebKitGTK still gets the page in the browser.
#include "window/window.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "platform/words.h"
#include "window/module.h"

extern "C" const unsigned char quorvane_window_module[];
extern "C" const unsigned char quorvane_window_module_end[];

namespace quorvane::window {

namespace {

bool hasDisplay() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

// The module's entry, loaded once per process (it stays loaded: the toolkit cannot be unloaded).
core::Result<module::OpenFunction> loadModule() {
  static std::mutex mu;
  static module::OpenFunction entry = nullptr;
  static std::string failure;
  std::lock_guard lock(mu);
  if (!entry && failure.empty()) {
    const std::string missing = std::string(platform::DesktopWords().WebView) + " is not available";
    int fd = ::memfd_create("quorvane-window", MFD_CLOEXEC);
    if (fd < 0) return core::Error::Format("{}: memfd_create: {}", missing, std::strerror(errno));
    const auto size = static_cast<std::size_t>(quorvane_window_module_end - quorvane_window_module);
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(fd, quorvane_window_module + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    void* handle = nullptr;
    if (done == size) handle = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_LAZY | RTLD_LOCAL);
    ::close(fd);
    if (!handle) {
      const char* why = ::dlerror();
      failure = missing + (why ? std::string(": ") + why : std::string());
    } else if (!(entry = reinterpret_cast<module::OpenFunction>(::dlsym(handle, module::kOpenSymbol)))) {
      failure = missing + ": the window module has no entry";
    }
  }
  if (!entry) return core::Error::New(failure);
  return entry;
}

}  // namespace

core::Error Open(Options o) {
  if (!hasDisplay()) return core::Error::New("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  auto entry = loadModule();
  if (!entry) return entry.error();

  module::Options m;
  m.Title = std::move(o.Title);
  m.URL = std::move(o.URL);
  m.DataDir = std::move(o.DataDir);
  m.Width = o.Width;
  m.Height = o.Height;
  m.MinWidth = o.MinWidth;
  m.MinHeight = o.MinHeight;
  m.Minimized = o.Minimized;
  m.ShowAfterMs = static_cast<int>(o.ShowAfter.count());
  m.CloseToTray = std::move(o.CloseToTray);
  if (o.Later) {
    // The module knows nothing of contexts: a waiting thread tells it when the signal came. The
    // thread ends when the signal does, window or not.
    m.Later = [later = *o.Later](std::function<void()> fire) {
      std::thread([later, fire = std::move(fire)] {
        later.Wait();
        fire();
      }).detach();
    };
  }
  m.Shown = std::move(o.Shown);
  m.UpdateLabel = std::move(o.UpdateLabel);
  m.OnUpdate = std::move(o.OnUpdate);
  m.Ready = std::move(o.Ready);
  m.OpenExternal = [](const std::string& url) { (void)platform::OpenWithDefault(url); };

  module::Result r;
  (*entry)(m, &r);
  switch (r.outcome) {
    case module::Outcome::Closed: return {};
    case module::Outcome::AlreadyOpen: return core::Error::New("the window is already open");
    case module::Outcome::NoDisplay: return core::Error::New(r.detail);
    case module::Outcome::WebViewFailed:
      return core::Error::New(std::string(platform::DesktopWords().WebView) + " is not available: " + r.detail);
  }
  return {};
}

}  // namespace quorvane::window
