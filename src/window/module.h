// The boundary between the program and its desktop module (the GTK and WebKitGTK code, loaded at
// run time). Only standard types cross it: the module links nothing of the program.
#pragma once

#include <functional>
#include <string>

#include "window/window.h"

namespace quorvane::window::module {

struct Options {
  std::string Title, URL, DataDir;
  int Width = 0, Height = 0, MinWidth = 0, MinHeight = 0;
  bool Minimized = false;
  int ShowAfterMs = 4000;
  std::function<bool()> CloseToTray;
  // When set, the module hands it the function to call (from any thread) once the page may load.
  std::function<void(std::function<void()>)> Later;
  std::function<void()> Shown;
  std::function<std::string()> UpdateLabel;
  std::function<void()> OnUpdate;
  std::function<void(Control)> Ready;
  // Opens an address outside the page in the desktop's browser.
  std::function<void(const std::string&)> OpenExternal;
};

enum class Outcome {
  Closed,         // the window was closed for good
  AlreadyOpen,    // another window of this process is open
  NoDisplay,      // the toolkit could not reach a display
  WebViewFailed,  // the web view could not be started
};

struct Result {
  Outcome outcome = Outcome::Closed;
  std::string detail;
};

// The module's one entry point, looked up by name.
using OpenFunction = void (*)(const Options& options, Result* result);
inline constexpr const char* kOpenSymbol = "quorvane_window_open";

}  // namespace quorvane::window::module
