// Download progress: a function carried in the request context, and the counter that feeds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "core/context.h"

namespace quorvane::source {

// Called with (bytes done, bytes total); total is the answer's declared length, or -1 when the
// answer declares none.
using ProgressFunc = std::function<void(std::int64_t done, std::int64_t total)>;

// A context that carries fn for the downloads made with it.
core::Context WithProgress(const core::Context& ctx, ProgressFunc fn);
// The function attached by WithProgress, or null.
const ProgressFunc* progressOf(const core::Context& ctx);

// Counts the bytes of one download and reports them at most about ten times a second: a report
// is due on the first chunk and whenever more than 99,999,999 ns have passed since the last one.
// Belongs to one download and is used on that download's thread only.
class progressWriter {
 public:
  progressWriter(ProgressFunc fn, std::int64_t total) : fn_(std::move(fn)), total_(total) {}
  // Never fails and never shortens a write.
  void Write(std::size_t n);
  std::int64_t done() const { return done_; }

 private:
  ProgressFunc fn_;
  std::int64_t total_;
  std::int64_t done_ = 0;
  bool reported_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace quorvane::source
