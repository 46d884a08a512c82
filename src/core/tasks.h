// Running several tasks at once and waiting for all of them.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace quorvane::core {

// Runs every task on a thread of its own and returns when all have finished.
void RunAll(const std::vector<std::function<void()>>& tasks);

// Calls fn(i) for i in [0, n) with at most `limit` calls in flight; returns when all have finished.
void ForEachLimited(std::size_t n, std::size_t limit, const std::function<void(std::size_t)>& fn);

}  // namespace quorvane::core
