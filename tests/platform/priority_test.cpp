#include "platform/priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace quorvane::platform {
namespace {

TEST(Priority, ProcStatLine) {
  struct Case {
    const char* text;
    std::optional<CPUTimes> want;
  } cases[] = {
      // user nice system idle iowait irq softirq steal guest guest_nice
      {"cpu  100 20 30 400 50 6 7 8 9 10", CPUTimes{.Idle = 450, .Kernel = 30 + 6 + 7 + 450, .User = 100 + 20 + 8}},
      {"cpu 1 2 3 4", CPUTimes{.Idle = 4, .Kernel = 3 + 4, .User = 3}},
      {"cpu0 1 2 3 4 5 6 7", std::nullopt},  // one processor's line, not the sum
      {"cpu  1 2 3", std::nullopt},
      {"intr 1 2 3 4", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseProcStat(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->Idle, c.want->Idle) << c.text;
    EXPECT_EQ(got->Kernel, c.want->Kernel) << c.text;
    EXPECT_EQ(got->User, c.want->User) << c.text;
  }
  auto now = SystemTimes();
  ASSERT_TRUE(now);
  EXPECT_GE(now->Kernel, now->Idle);
}

TEST(Priority, LoweredOnlyWhereItCanBeUndone) {
  struct Case {
    int nice;
    std::uint64_t rlimit;
    bool may_raise;
    Lowering want;
  } cases[] = {
      {0, 0, false, Lowering::Batch},   // the usual desktop user: no way back from nice 10
      {0, 20, false, Lowering::Nice},   // allowed back to 0
      {5, 14, false, Lowering::Batch},  // back to 5 needs 15
      {5, 15, false, Lowering::Nice},
      {0, 0, true, Lowering::Nice},  // may raise at will
      {0, RLIM_INFINITY, false, Lowering::Nice},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseLowering(c.nice, c.rlimit, c.may_raise), c.want) << c.nice << " " << c.rlimit << " " << c.may_raise;
  }
}

// True when the thread runs below normal: a higher nice value or the batch class.
bool lowered(pid_t tid) {
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return nice > 0 || ::sched_getscheduler(tid) == SCHED_BATCH;
}

TEST(Priority, LowerAndRestoreReachThreadsAndChildren) {
  EXPECT_TRUE(RestorePriority()) << "restoring without lowering is a no-op";
  ASSERT_FALSE(lowered(::gettid()));

  ASSERT_TRUE(LowerPriority());
  EXPECT_TRUE(lowered(::gettid()));
  EXPECT_FALSE(LowerPriority()) << "lowered once only";

  // A thread and a child process started meanwhile inherit it, and come back with the process.
  pid_t thread_id = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread t([&] {
    std::unique_lock lock(mu);
    thread_id = ::gettid();
    cv.notify_all();
    cv.wait(lock, [&] { return stop; });
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return thread_id != 0; });
  }
  pid_t child = 0;
  char sleep_path[] = "/bin/sleep", arg[] = "30";
  char* argv[] = {sleep_path, arg, nullptr};
  ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  EXPECT_TRUE(lowered(thread_id));
  EXPECT_TRUE(lowered(child));

  EXPECT_TRUE(RestorePriority());
  EXPECT_FALSE(lowered(::gettid()));
  EXPECT_FALSE(lowered(thread_id));
  EXPECT_FALSE(lowered(child));

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  cv.notify_all();
  t.join();
}

}  // namespace
}  // namespace quorvane::platform
