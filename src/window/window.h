// The program's desktop face: one window showing the page of the local server, and an icon in the
// desktop's tray. The window starts hidden and shows itself once the page says it is ready, so the
// user never sees an empty frame; it can live in the tray and come back from there.
//
// The toolkit (GTK and WebKitGTK) is loaded only when a window is opened, so the program's other
// modes start without it and run where it is missing.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace quorvane::window {

// What other threads may ask of the window. Every member may be called from any thread.
struct Control {
  std::function<void()> Activate;                                      // bring the window forward
  std::function<void()> Quit;                                          // close it: Open returns
  std::function<bool()> Hidden;                                        // not on the screen, or minimized
  std::function<void(const std::string&, const std::string&)> Notify;  // a notification: title, text
};

struct Options {
  std::string Title;                // window title, tray tooltip, notification title, name in the tray menu
  std::string URL;                  // the page; only this address's origin is ever shown in the window
  std::string DataDir;              // the web view's own data (cache, local storage)
  int Width = 0, Height = 0;        // initial size in device-independent pixels, fitted to the work area
  int MinWidth = 0, MinHeight = 0;  // smallest size; 0 in either means none
  bool Minimized = false;           // start without showing the window (tray, or minimized)
  // A page that never says it is ready is shown anyway this long after its load began.
  std::chrono::milliseconds ShowAfter{4000};
  // Asked on every close: true hides the window into the tray. Absent means false. Without a tray
  // on the desktop a close always ends the window, so the program never hides out of reach.
  std::function<bool()> CloseToTray;
  // When given, the page is not loaded before it ends (or the user opens the window); the window
  // then counts as started for the tray.
  std::optional<core::Context> Later;
  std::function<void()> Shown;               // each time the window comes to the screen
  std::function<std::string()> UpdateLabel;  // the tray menu's update item; empty hides it
  std::function<void()> OnUpdate;            // run on a thread of its own when that item is chosen
  std::function<void(Control)> Ready;        // once, on the window's thread, before its loop runs
};

// Runs the window on the calling thread until it is closed for good (by the user, the tray menu,
// or Quit): then no error. Errors: another window is open; no display; the toolkit or the web
// view cannot be loaded or started (the caller then shows the page in the browser).
core::Error Open(Options options);

}  // namespace quorvane::window
