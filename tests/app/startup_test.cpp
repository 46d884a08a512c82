/*
 * Tests the wait that lets a computer calm down after login, mostly without real waiting. Machine
 * stands in for clock, sleep and processor counters through a Probe: each sleep moves its clock
 * and feeds the counters, from which the code under test works out the busy share. The tests then
 * compare the simulated second at which the wait ended. Only the last test uses the real clock and
 * processors.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace quorvane::startup {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// A computer simulated in time: the processors are busy by a share that depends on the time since
// the start; sleeping moves the clock at once and adds to the counters.
struct Machine {
  std::function<double(double)> busy;  // share at a second since the start
  std::function<bool(double)> readable = [](double) { return true; };
  // A negative value means no cancellation.
  double cancel_at = -1;  // cancels the context at this second
  core::CancelFunc cancel;
  core::SteadyTime start{};
  core::SteadyTime now{};
  // Kept as fractions, 1000 units to a simulated second, and rounded only when read, so rounding
  // errors do not add up.
  double idle = 0, total = 0;

  double at() const { return Seconds(now - start).count(); }

  // The callbacks hold a pointer to this Machine, so it must outlive the Probe and not be moved
  // meanwhile.
  Probe probe() {
    return Probe{
        .Now = [this] { return now; },
        .Sleep =
            [this](const core::Context& ctx, Duration d) {
              // A context that is already cancelled leaves clock and counters untouched.
              if (ctx.Done()) return false;
              const double from = at(), to = from + Seconds(d).count();
              // A cancellation that falls within this sleep shortens it to that second.
              const bool cut = cancel_at >= 0 && cancel_at <= to;
              const double until = cut ? cancel_at : to;
              // The load is taken at the start of each half second, so a change within a long
              // sleep is counted in proportion. At a share of 0.9, one step adds 500 to the total
              // and 50 to the idle time.
              for (double t = from; t < until; t += 0.5) {
                const double step = std::min(0.5, until - t);
                total += step * 1000;
                idle += step * 1000 * (1 - busy(t));
              }
              now = start + std::chrono::duration_cast<Duration>(Seconds(until));
              if (cut) {
                // The clock is moved first, so at() reports the second of the cancellation.
                cancel();
                return false;
              }
              return true;
            },
        .Times = [this]() -> std::optional<platform::CPUTimes> {
          if (!readable(at())) return std::nullopt;
          auto idle_ticks = static_cast<std::uint64_t>(std::llround(idle));
          auto total_ticks = static_cast<std::uint64_t>(std::llround(total));
          // The kernel's counter includes the idle time; the rest is split between kernel and user.
          return platform::CPUTimes{.Idle = idle_ticks,
                                    .Kernel = idle_ticks + (total_ticks - idle_ticks) / 2,
                                    .User = total_ticks - idle_ticks - (total_ticks - idle_ticks) / 2};
        },
    };
  }
};

constexpr Settle kLogin{.Min = 60s, .Max = 300s, .Sample = 5s, .MaxBusy = 0.35};

TEST(Settle, WaitsForTheSystemToCalmDown) {
  // Expected ends follow from 60 s plus whole samples of 5 s. With load until 100 s, the sample
  // from 95 to 100 is still busy and the one from 100 to 105 is calm, hence 105. A counter
  // unreadable from 90 s on ends the wait at the reading taken there.
  struct Case {
    const char* name;
    std::function<double(double)> busy;
    double cancel_at;
    std::function<bool(double)> readable;
    double ends_at;
  } cases[] = {
      {"idle from the start: one sample after the minimum", [](double) { return 0.1; }, -1, nullptr, 65},
      {"busy until 100 s", [](double t) { return t < 100 ? 0.9 : 0.2; }, -1, nullptr, 105},
      {"a share of exactly 0.35 is calm", [](double) { return 0.35; }, -1, nullptr, 65},
      {"a share just above is not", [](double t) { return t < 80 ? 0.36 : 0; }, -1, nullptr, 85},
      {"never calm: the maximum", [](double) { return 1.0; }, -1, nullptr, 300},
      {"cancelled during the minimum", [](double) { return 1.0; }, 30, nullptr, 30},
      {"cancelled while measuring", [](double) { return 1.0; }, 122, nullptr, 122},
      {"no measurement at all: right after the minimum", [](double) { return 1.0; }, -1, [](double) { return false; },
       60},
      {"a measurement that fails later ends the wait", [](double) { return 1.0; }, -1, [](double t) { return t < 90; },
       90},
  };
  for (const auto& c : cases) {
    Machine m;
    m.busy = c.busy;
    // A nullptr in the table makes an empty function; calling it would throw, so the
    // always-readable default stays.
    if (c.readable) m.readable = c.readable;
    m.cancel_at = c.cancel_at;
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // The Machine gets the cancel function of the very context being waited on, so its Sleep can
    // cancel in mid-wait.
    m.cancel = cancel;
    kLogin.wait(ctx, m.probe());
    EXPECT_NEAR(m.at(), c.ends_at, 0.01) << c.name;
  }
}

TEST(Settle, LongestWaitEndsWithinOneSampleOfTheMaximum) {
  // Samples that do not divide the maximum: the last one may run past it, by less than a sample.
  Machine m;
  m.busy = [](double) { return 1.0; };
  // From 60 s, 34 samples of 7 s reach 298 s, still short of the maximum; one more ends at 305 s.
  Settle s{.Min = 60s, .Max = 300s, .Sample = 7s, .MaxBusy = 0.35};
  s.wait(core::Context::Background(), m.probe());
  EXPECT_GE(m.at(), 300);
  EXPECT_LT(m.at(), 307);
}

TEST(CpuBusy, ShareOfTheSample) {
  struct Case {
    const char* name;
    // The numbers are idle, kernel and user time, with idle contained in kernel. In "three
    // quarters busy" kernel and user grow by 200 together and idle by 50, so the share is 1 -
    // 50/200 = 0.75.
    platform::CPUTimes before, after;
    std::optional<double> share;
  } cases[] = {
      {"half busy", {100, 300, 200}, {200, 400, 300}, 0.5},
      {"three quarters busy", {100, 300, 200}, {150, 400, 300}, 0.75},
      {"no time passed counts as idle", {5, 10, 10}, {5, 10, 10}, 0.0},
      {"all idle", {0, 0, 0}, {100, 100, 0}, 0.0},
      {"a counter going back is no measurement", {100, 300, 200}, {90, 400, 300}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The first reading gives the counters before the sample, later ones those after it. The clock
    // stands still, so the share can come only from the counters.
    int reads = 0;
    Probe p{
        .Now = [] { return core::SteadyTime{}; },
        .Sleep = [](const core::Context&, Duration) { return true; },
        .Times = [&]() -> std::optional<platform::CPUTimes> { return reads++ == 0 ? c.before : c.after; },
    };
    auto share = cpuBusy(core::Context::Background(), 5s, p);
    // Stops the test on a mismatch, so that c.share is not dereferenced when it is empty.
    ASSERT_EQ(share.has_value(), c.share.has_value()) << c.name;
    if (share) {
      EXPECT_DOUBLE_EQ(*share, *c.share) << c.name;
    }
  }
}

TEST(Settle, CalmSignalsOnItsOwnThreadAndOnCancellation) {
  // The real processors: a busy share of at most 1 is always calm enough here.
  core::Context done = Settle{.Min = 0s, .Max = 10s, .Sample = 20ms, .MaxBusy = 1.0}.Calm(core::Context::Background());
  done.Wait();
  EXPECT_TRUE(done.Done());

  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  core::Context waiting = kLogin.Calm(ctx);
  // The minimum is 60 real seconds, so the wait cannot have ended by itself yet; only the
  // cancellation below ends it soon.
  EXPECT_FALSE(waiting.Done());
  cancel();
  waiting.Wait();  // at once, not after the minimum
  EXPECT_TRUE(waiting.Done());
}

}  // namespace
}  // namespace quorvane::startup
