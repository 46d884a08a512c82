// A quiet start at login: the process runs at a lower priority until its window is first shown,
// and the window's page (and with it the first network requests) waits until the computer has
// calmed down after the login rush.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "core/context.h"
#include "platform/priority.h"

namespace quorvane::startup {

using Duration = std::chrono::steady_clock::duration;

// Lowers the process's priority (below normal) and remembers that it did. Failure is silent.
void Background();
// Restores the normal priority if Background lowered it; otherwise does nothing, so it may be
// called every time the window is shown.
void Foreground();

// What the calm detector needs from the system; the real clock and /proc/stat by default, a
// test's own in tests.
struct Probe {
  std::function<core::SteadyTime()> Now;
  // Waits d; false when ctx ended first.
  std::function<bool(const core::Context&, Duration)> Sleep;
  std::function<std::optional<platform::CPUTimes>()> Times;
};
Probe SystemProbe();

struct Settle {
  Duration Min{};        // always waited
  Duration Max{};        // the longest wait in all, counted from the call
  Duration Sample{};     // the length of one processor measurement
  double MaxBusy = 0.0;  // busy share at or below which the system counts as calm

  // Starts the wait on a thread of its own and returns at once a signal: a context that ends when
  // the wait ends for any reason, the cancellation of ctx included.
  core::Context Calm(const core::Context& ctx, Probe probe = SystemProbe()) const;
  // The wait itself, on the calling thread.
  void wait(const core::Context& ctx, const Probe& probe) const;
};

// The busy share of the processors over one sample; nothing when it could not be measured (or
// ctx ended during the sample).
std::optional<double> cpuBusy(const core::Context& ctx, Duration sample, const Probe& probe);

}  // namespace quorvane::startup
