#include "server/http/pool.h"

#include <system_error>
#include <thread>

namespace quorvane::server::http {

Pool::Pool(std::size_t max_threads, std::chrono::milliseconds idle_exit)
    : max_(max_threads == 0 ? 1 : max_threads), idle_exit_(idle_exit) {}

Pool::~Pool() { Stop(); }

// One new worker at a time: a burst of quick tasks is served by the few that exist, while
// tasks that block make each new worker start the next before it runs its own.
void Pool::grow() {
  if (tasks_.size() <= idle_ || starting_ > 0 || threads_ >= max_ || stop_) return;
  ++threads_;
  ++starting_;
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error&) {
    --threads_;
    --starting_;  // tried again with the next task
  }
}

void Pool::Submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  if (stop_) return;
  tasks_.push_back(std::move(task));
  grow();
  cv_.notify_one();
}

void Pool::work() {
  std::unique_lock lock(mu_);
  --starting_;
  for (;;) {
    ++idle_;
    bool woke = cv_.wait_for(lock, idle_exit_, [&] { return stop_ || !tasks_.empty(); });
    --idle_;
    if (stop_ || !woke) break;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    grow();
    lock.unlock();
    task();
    task = nullptr;  // what the task held goes before the pool is told it ended
    lock.lock();
  }
  // The last touch of the pool: after this the pool may be destroyed.
  --threads_;
  ended_cv_.notify_all();
}

void Pool::Stop() {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(mu_);
  stop_ = true;
  dropped.swap(tasks_);
  cv_.notify_all();
  lock.unlock();
  dropped.clear();
  lock.lock();
  ended_cv_.wait(lock, [&] { return threads_ == 0; });
}

std::size_t Pool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

}  // namespace quorvane::server::http
