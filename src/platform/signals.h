// The process's handling of stop requests (Ctrl+C, a log-out's SIGTERM) and of broken pipes.
#pragma once

#include "core/context.h"

namespace quorvane::platform {

// Call once at start, before any thread is made: stop requests are taken by one thread of their
// own and turn into the cancellation of the returned context; every later thread inherits that
// they are not delivered to it. A write to a closed connection fails instead of ending the process.
core::Context StopContext();

}  // namespace quorvane::platform
