/*
 * Exercises errors, results, contexts and the task helpers through their public calls. Errors are
 * wrapped and then asked for their text, sentinel and payload. Contexts are derived from one
 * another to show that cancellation, deadlines and values travel downwards only. The task tests
 * count calls from inside the callbacks, so they also show that the helpers return after the work
 * is done. Timing checks leave wide margins, so a slow machine does not fail them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "core/context.h"
#include "core/error.h"
#include "core/tasks.h"

namespace quorvane::core {
namespace {

inline const Sentinel ErrTestMissing{"не найдено"};
struct StatusPayload {
  int status;
};

TEST(Error, WrapKeepsInnerTextIdentityAndPayload) {
  Error none;
  EXPECT_TRUE(none.ok());
  // An Error converts to true when it holds a failure, the reverse of ok().
  EXPECT_FALSE(none);

  // The sentinel is the cause of this error and Wrap adds one more layer, so Is and As below have
  // to search the chain.
  Error inner = Error::WithPayload("сервер ответил 503", StatusPayload{503}, Error::Of(ErrTestMissing));
  Error outer = Error::Wrap("не удалось скачать: ", inner);
  EXPECT_EQ(outer.text(), "не удалось скачать: сервер ответил 503");
  EXPECT_TRUE(outer.Is(ErrTestMissing));
  ASSERT_NE(outer.As<StatusPayload>(), nullptr);
  EXPECT_EQ(outer.As<StatusPayload>()->status, 503);
  // The payload is matched by its exact type: StatusPayload holds an int, yet asking for int finds
  // nothing.
  EXPECT_EQ(outer.As<int>(), nullptr);

  // Identity is by the sentinel itself, not its text.
  Error same_text = Error::New("не найдено");
  EXPECT_FALSE(same_text.Is(ErrTestMissing));
  EXPECT_TRUE(Error::Marked("другой текст", ErrTestMissing).Is(ErrTestMissing));
  EXPECT_EQ(Error::Format("порт {} занят", 47616).text(), "порт 47616 занят");
}

TEST(Result, CarriesValueOrError) {
  Result<int> ok = 5;
  Result<int> bad = Error::New("x");
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 5);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "x");
}

TEST(Context, CancelReachesDerivedContextsButNotParents) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  // An hour cannot run out during the test, so only the cancel of child can end this context, and
  // Err must say cancelled rather than expired.
  auto [grandchild, cancel_grandchild] = WithTimeout(child, std::chrono::hours(1));

  cancel_child();
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(grandchild.Err().Is(ErrCanceled));
  EXPECT_FALSE(parent.Err());

  // A context derived from an already cancelled one starts cancelled.
  auto [late, cancel_late] = WithCancel(child);
  EXPECT_TRUE(late.Done());
  cancel_parent();
  cancel_grandchild();
  cancel_late();
}

TEST(Context, DeadlineExpiresAndIsInherited) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  // The hour asked for here is cut to the 20 ms of ctx, because a derived deadline cannot outlast
  // its parent's.
  auto [longer, cancel_longer] = WithTimeout(ctx, std::chrono::hours(1));
  ASSERT_TRUE(longer.Deadline().has_value());
  EXPECT_EQ(*longer.Deadline(), *ctx.Deadline());
  EXPECT_FALSE(ctx.SleepFor(std::chrono::seconds(5)));
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(ctx.Err().Is(ErrDeadlineExceeded));
  EXPECT_TRUE(longer.Err().Is(ErrDeadlineExceeded));
  cancel();
  // The first reason stays: a cancel that comes after expiry does not replace it.
  EXPECT_TRUE(ctx.Err().Is(ErrDeadlineExceeded));
  cancel_longer();
}

TEST(Context, SleepWakesPromptlyOnCancel) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Declared after the context, so it is joined first when the test ends. The thread holds its own
  // copy of the cancel function.
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    c();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ctx.SleepFor(std::chrono::seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(Context::Background().SleepFor(std::chrono::milliseconds(1)));
}

// Keys are types, not strings: the nested type says what With stores and Value returns a pointer
// to.
struct StepKey {
  using type = std::function<int()>;
};
struct NameKey {
  using type = std::string;
};

TEST(Context, TypedValuesAreFoundThroughDerivedContexts) {
  Context base = Context::Background().With<NameKey>("первый");
  auto [derived, cancel] = WithCancel(base.With<StepKey>([] { return 7; }));
  ASSERT_NE(derived.Value<NameKey>(), nullptr);
  EXPECT_EQ(*derived.Value<NameKey>(), "первый");
  EXPECT_EQ((*derived.Value<StepKey>())(), 7);
  EXPECT_EQ(base.Value<StepKey>(), nullptr);
  // The nearest value wins.
  EXPECT_EQ(*derived.With<NameKey>("второй").Value<NameKey>(), "второй");
  cancel();
}

TEST(Tasks, ForEachLimitedBoundsCallsInFlightAndRunsAll) {
  std::atomic<int> in_flight{0}, peak{0}, total{0};
  ForEachLimited(40, 6, [&](std::size_t) {
    int now = ++in_flight;
    int p = peak.load();
    // Raises peak to now without losing a higher value. With now 5 and p 3, if another thread
    // stores 4 first, the exchange fails, reloads p as 4, and the loop tries again.
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    // The pause makes calls overlap; without it each could end before the next begins and peak
    // might stay at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --in_flight;
    ++total;
  });
  EXPECT_EQ(total, 40);
  EXPECT_LE(peak, 6);
  EXPECT_GE(peak, 2);

  std::mutex mu;
  std::vector<int> seen;
  RunAll({[&] {
            std::lock_guard l(mu);
            seen.push_back(1);
          },
          [&] {
            std::lock_guard l(mu);
            seen.push_back(2);
          }});
  EXPECT_EQ(seen.size(), 2u);
  ForEachLimited(0, 6, [&](std::size_t) { FAIL(); });
}

}  // namespace
}  // namespace quorvane::core
