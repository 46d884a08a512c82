// Asking several sites at once, each on a task of its own with a time limit of its own. The caller
// waits for every task, but never longer than a task's limit and a short grace: a task still
// running then (an adapter waiting on something that does not heed its context) is cancelled and
// left to end on its own, and its answer is dropped. So one site that hangs never holds up the
// answers of the others.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace quorvane::manager {

// Threads that may outlive the call that started them. Each is joined once it has ended, and all
// of them when this object goes, so nothing they use may go before it.
class Background {
 public:
  Background() = default;
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  void Go(std::function<void()> fn);

 private:
  struct running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<running> running_;
};

// One task: the slow part runs with its own limited context and returns what to do with its
// answer. That second step runs under the caller's lock, in the order the answers come, and only
// while the caller still waits; so it may touch the caller's data, and the slow part may not.
using Commit = std::function<void()>;
using Task = std::function<Commit(const core::Context&)>;

// Runs every task at the same time, each with its own limit (the caller's context bounds them all),
// and `meanwhile` on the calling thread before it waits. The result tells for each task whether
// its answer was taken in time.
std::vector<bool> askAll(Background& bg, const core::Context& ctx, std::chrono::steady_clock::duration limit,
                         std::chrono::steady_clock::duration grace, std::vector<Task> tasks,
                         const std::function<void()>& meanwhile = {});

// A site that did not answer within its limit; it counts as ErrDeadlineExceeded.
core::Error tooSlow();
// The error of a task whose own limit ran out: tooSlow, whatever the adapter made of it; any
// other error unchanged.
core::Error overran(const core::Context& task_ctx, const core::Error& err);

}  // namespace quorvane::manager
