#include "core/tasks.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace quorvane::core {

void RunAll(const std::vector<std::function<void()>>& tasks) {
  std::vector<std::jthread> threads;
  threads.reserve(tasks.size());
  for (const auto& t : tasks) threads.emplace_back(t);
}

void ForEachLimited(std::size_t n, std::size_t limit, const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  limit = std::clamp<std::size_t>(limit, 1, n);
  // `limit` workers take the next index in order, so at most `limit` calls run at once and
  // the items start in their given order.
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> workers;
  workers.reserve(limit);
  for (std::size_t w = 0; w < limit; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < n; i = next++) fn(i);
    });
  }
}

}  // namespace quorvane::core
