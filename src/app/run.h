// The start-up sequence: which pieces start, in which order, in which mode.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"

namespace quorvane::app {

struct RunOptions {
  int port = 0;
  int mcp_port = 47616;
  bool browser = false;
  bool no_open = false;
  bool minimized = false;
  bool autostart = false;
  std::string data_dir;
  std::string web_dir;
  std::string link;
};

// Runs the program until it should end. `interrupt` ends when the process is asked to stop
// (Ctrl+C or a termination request).
core::Error run(const RunOptions& o, const core::Context& interrupt);

}  // namespace quorvane::app
