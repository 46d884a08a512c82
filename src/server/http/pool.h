// Worker threads for request handlers: started when work waits and none is free, up to a bound;
// a worker left idle for a while ends, so an idle program holds none.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quorvane::server::http {

class Pool {
 public:
  explicit Pool(std::size_t max_threads, std::chrono::milliseconds idle_exit = std::chrono::seconds(30));
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues a task; it runs as soon as a worker is free. Dropped once stopped.
  void Submit(std::function<void()> task);
  // Drops the queued tasks and waits for the running ones to end. Not from a task.
  void Stop();
  std::size_t Threads() const;

 private:
  void work();
  void grow();  // under mu_
  mutable std::mutex mu_;
  std::condition_variable cv_;        // work or stop
  std::condition_variable ended_cv_;  // a worker ended
  std::deque<std::function<void()>> tasks_;
  std::size_t max_;
  std::chrono::milliseconds idle_exit_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t starting_ = 0;
  bool stop_ = false;
};

}  // namespace quorvane::server::http
