/*
 * Runs tasks on threads of their own and collects their answers until a shared deadline. askAll
 * starts each task through Background::Go, and the tasks report into one shared gathering under
 * its mutex. Once closed is set there, late answers are dropped, while Background keeps the
 * threads until they can be joined.
 */
#include "manager/fanout.h"

#include <condition_variable>

namespace quorvane::manager {

Background::~Background() {
  std::list<running> all;
  {
    std::lock_guard lock(mu_);
    all.swap(running_);
  }
  for (auto& r : all) r.thread.join();
}

void Background::Go(std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::list<running> ended;
  {
    std::lock_guard lock(mu_);
    for (auto it = running_.begin(); it != running_.end();) {
      auto next = std::next(it);
      // Threads that have ended are moved out here and joined below, after mu_ is released.
      if (it->done->load()) ended.splice(ended.end(), running_, it);
      it = next;
    }
    running_.push_back({std::thread([fn = std::move(fn), done]() mutable {
                          fn();
                          fn = nullptr;  // what it holds goes before the thread counts as ended
                          done->store(true);
                        }),
                        done});
  }
  for (auto& r : ended) r.thread.join();
}

namespace {

// What the caller and its tasks share; it lives as long as the last of them.
struct gathering {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;  // the caller stopped waiting: answers are dropped
  std::vector<bool> taken;
  std::size_t left = 0;
};

}  // namespace

std::vector<bool> askAll(Background& bg, const core::Context& ctx, std::chrono::steady_clock::duration limit,
                         std::chrono::steady_clock::duration grace, std::vector<Task> tasks,
                         const std::function<void()>& meanwhile) {
  auto g = std::make_shared<gathering>();
  g->taken.assign(tasks.size(), false);
  g->left = tasks.size();
  // With a limit of 10 s and a grace of 2 s the deadline is 12 s from here, and time spent in
  // meanwhile counts towards it.
  const auto give_up = std::chrono::steady_clock::now() + limit + grace;
  std::vector<core::CancelFunc> cancels;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    auto timed = core::WithTimeout(ctx, limit);
    cancels.push_back(timed.second);
    bg.Go([g, i, task = std::move(tasks[i]), task_ctx = timed.first, cancel = timed.second]() mutable {
      Commit commit = task(task_ctx);
      cancel();
      std::lock_guard lock(g->mu);
      if (!g->closed) {
        if (commit) commit();
        g->taken[i] = true;
      }
      --g->left;
      g->cv.notify_all();
    });
  }
  // Commits may already be running now, so meanwhile must not touch the data they change.
  if (meanwhile) meanwhile();
  std::unique_lock lock(g->mu);
  g->cv.wait_until(lock, give_up, [&] { return g->left == 0; });
  // Set under the lock: once it is released no further commit can start, so what the commits refer
  // to may go.
  g->closed = true;
  lock.unlock();
  for (const auto& cancel : cancels) cancel();
  std::lock_guard relock(g->mu);
  return g->taken;
}

core::Error tooSlow() { return core::Error::Marked("сайт не ответил вовремя", core::ErrDeadlineExceeded); }

core::Error overran(const core::Context& task_ctx, const core::Error& err) {
  // An empty err stays empty even when the limit has passed.
  if (err && task_ctx.Err().Is(core::ErrDeadlineExceeded)) return tooSlow();
  return err;
}

}  // namespace quorvane::manager
