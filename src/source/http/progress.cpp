/*
 * Carries a progress callback inside a context and limits how often it runs. WithProgress stores
 * it, progressOf gives it back, and progressWriter sums the bytes for it.
 */
#include "source/http/progress.h"

namespace quorvane::source {

namespace {
// The private key under which the function travels in a context.
struct progressKey {
  using type = ProgressFunc;
};
}  // namespace

core::Context WithProgress(const core::Context& ctx, ProgressFunc fn) { return ctx.With<progressKey>(std::move(fn)); }

const ProgressFunc* progressOf(const core::Context& ctx) {
  const ProgressFunc* fn = ctx.Value<progressKey>();
  // An empty function counts as none, so callers need only test for null.
  return fn && *fn ? fn : nullptr;
}

void progressWriter::Write(std::size_t n) {
  done_ += static_cast<std::int64_t>(n);
  auto now = std::chrono::steady_clock::now();
  // The first piece reports at once, later ones only after 100 ms; bytes in between are still
  // counted, and the final total is not forced out here.
  if (!reported_ || now - last_ > std::chrono::nanoseconds(99'999'999)) {
    reported_ = true;
    last_ = now;
    if (fn_) fn_(done_, total_);
  }
}

}  // namespace quorvane::source
