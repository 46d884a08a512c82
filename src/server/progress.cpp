/*
 * Keeps the latest step of each operation in memory, for a page that polls. track hangs a callback
 * on the operation's context, and the callback stores steps through set. A poll turns its query
 * into ids with progressIDs and gets copies from get. Both sides share one map under mu_.
 */
#include "server/progress.h"

#include <chrono>

#include "core/strings.h"

namespace quorvane::server {

namespace {
constexpr auto kStepLife = std::chrono::minutes(10);
constexpr std::size_t kMaxPolled = 20;
}  // namespace

bool validOpID(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void opTracker::set(const std::string& id, const manager::Step& step) {
  std::lock_guard lock(mu_);
  core::Time now = clock_.Now();
  steps_[id] = entry{step, now};
  // The entry just stored has age 0 and stays, as does one exactly 10 minutes old.
  std::erase_if(steps_, [&](const auto& kv) { return now - kv.second.at > kStepLife; });
}

std::map<std::string, manager::Step> opTracker::get(const std::vector<std::string>& ids) const {
  std::map<std::string, manager::Step> out;
  std::lock_guard lock(mu_);
  for (const auto& id : ids) {
    if (auto it = steps_.find(id); it != steps_.end()) out[id] = it->second.step;
  }
  return out;
}

core::Context opTracker::track(const core::Context& ctx, const std::string& op) {
  if (!validOpID(op)) return ctx;
  // The callback holds this tracker by pointer, so the tracker must outlive it; op is copied.
  return manager::WithSteps(ctx, [this, op](const manager::Step& s) { set(op, s); });
}

std::vector<std::string> progressIDs(std::string_view ops) {
  std::vector<std::string> out;
  for (auto& piece : core::Split(ops, ",")) {
    // Counts accepted ids only: invalid pieces use up no place, repeated ones do.
    if (out.size() == kMaxPolled) break;
    if (validOpID(piece)) out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace quorvane::server
