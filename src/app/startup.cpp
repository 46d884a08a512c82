#include "app/startup.h"

#include <thread>

namespace quorvane::startup {

void Background() { (void)platform::LowerPriority(); }

void Foreground() { (void)platform::RestorePriority(); }

Probe SystemProbe() {
  return Probe{
      .Now = [] { return std::chrono::steady_clock::now(); },
      .Sleep = [](const core::Context& ctx, Duration d) { return ctx.SleepFor(d); },
      .Times = [] { return platform::SystemTimes(); },
  };
}

std::optional<double> cpuBusy(const core::Context& ctx, Duration sample, const Probe& probe) {
  auto before = probe.Times();
  if (!before) return std::nullopt;
  if (!probe.Sleep(ctx, sample)) return std::nullopt;
  auto after = probe.Times();
  if (!after) return std::nullopt;
  // Counters only grow; a reading that went back (a counter wrapped, or a broken source) is no
  // measurement.
  if (after->Idle < before->Idle || after->Kernel < before->Kernel || after->User < before->User) return std::nullopt;
  const double idle = static_cast<double>(after->Idle - before->Idle);
  const double total = static_cast<double>((after->Kernel - before->Kernel) + (after->User - before->User));
  if (total == 0) return 0.0;
  return 1.0 - idle / total;
}

void Settle::wait(const core::Context& ctx, const Probe& probe) const {
  const core::SteadyTime start = probe.Now();
  if (!probe.Sleep(ctx, Min)) return;
  while (probe.Now() - start < Max) {
    auto busy = cpuBusy(ctx, Sample, probe);
    // A measurement that fails ends the wait: the program never waits longer for not being able
    // to measure.
    if (!busy || *busy <= MaxBusy || ctx.Done()) return;
  }
}

core::Context Settle::Calm(const core::Context& ctx, Probe probe) const {
  auto [signal, fire] = core::WithCancel(ctx);
  std::thread([settle = *this, ctx, probe = std::move(probe), fire = fire] {
    settle.wait(ctx, probe);
    fire();
  }).detach();
  return signal;
}

}  // namespace quorvane::startup
