/*
 * Exercises progress tracking and background tasks directly, with no server around them. The
 * tracker ties an operation's id to a context, manager::step records through that context, and get
 * reads the latest step back by id. A fake clock moves time on, so expiry needs no waiting. The
 * background test holds its task with two atomic flags, so that each stage of stopping can be
 * observed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "server/background.h"
#include "server/progress.h"
#include "support/sandbox.h"

namespace quorvane::server {
namespace {

TEST(Progress, IdsAndQueries) {
  struct Case {
    const char* id;
    bool ok;
  } ids[] = {{"abc_DEF-123", true},
             {"", false},
             {"a b", false},
             {"ы", false},
             {"0123456789012345678901234567890123456789", true},
             {"01234567890123456789012345678901234567890", false}};
  for (const auto& c : ids) EXPECT_EQ(validOpID(c.id), c.ok) << c.id;
  // "b c" is dropped for its space, and its neighbours are kept in order.
  EXPECT_EQ(progressIDs("a,b c,d,e"), (std::vector<std::string>{"a", "d", "e"}));
  std::string many;
  // Of op0 to op24 only the first 20 are kept, which makes op19 the last.
  for (int i = 0; i < 25; ++i) many += (i ? "," : "") + std::string("op") + std::to_string(i);
  auto kept = progressIDs(many);
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.back(), "op19");
  EXPECT_TRUE(progressIDs("").empty());
}

TEST(Progress, TrackerKeepsTheLatestStepForTenMinutes) {
  testkit::FakeClock clock;
  opTracker t(clock);
  auto ctx = t.track(core::Context::Background(), "op1");
  manager::step(ctx, "find", "wowi");
  manager::step(ctx, "download", "wowi", 10, 100);
  auto got = t.get({"op1", "never"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got["op1"], (manager::Step{"download", "wowi", 10, 100}));

  // An invalid id runs untracked.
  auto untracked = t.track(core::Context::Background(), std::string(41, 'x'));
  manager::step(untracked, "find", "wowi");
  EXPECT_TRUE(t.get({std::string(41, 'x')}).empty());

  clock.Advance(std::chrono::minutes(11));
  EXPECT_EQ(t.get({"op1"}).size(), 1u);  // nothing recorded since: still there
  // Recording a step is what clears out old ones: op1 is 11 minutes old by now, while op2 carries
  // the present time.
  t.set("op2", {"find", "", 0, 0});
  EXPECT_TRUE(t.get({"op1"}).empty());
  EXPECT_EQ(t.get({"op2"}).size(), 1u);
}

// Work that outlives its request ends with the server: its context is cancelled, closing waits
// for it, and nothing new starts afterwards.
TEST(Background, StopCancelsWaitsAndRefusesNewTasks) {
  Background tasks;
  std::atomic<bool> cancelled{false}, release{false};
  ASSERT_FALSE(tasks.Run([&](const core::Context& ctx) {
    ctx.Wait();
    cancelled = true;
    while (!release) std::this_thread::yield();  // still at work after the cancel
  }));
  // Stop blocks until the task ends, for at most 30 s, so it runs beside the test.
  auto stop = std::async(std::launch::async, [&] { return tasks.Stop(std::chrono::seconds(30)); });
  ASSERT_TRUE(testkit::Until([&] { return cancelled.load(); }, std::chrono::seconds(10), "the task was not cancelled"));
  EXPECT_EQ(stop.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // the task still runs
  release = true;
  EXPECT_TRUE(stop.get());
  EXPECT_EQ(tasks.Run([](const core::Context&) {}).text(), "программа завершает работу");
}

}  // namespace
}  // namespace quorvane::server
