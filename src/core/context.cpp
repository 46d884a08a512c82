/*
 * Implements cancellation as a tree of nodes, each shared by the copies of one context. A derived
 * context gets its own node, which takes over the parent's deadline if that is earlier and
 * registers with the parent so that a cancel travels downwards. No timer runs: expiry is worked
 * out from the clock when a context is queried or a sleep ends.
 */
#include "core/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane::core {

namespace detail {

struct CancelNode {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::optional<SteadyTime> deadline;
  // Weak links, so a parent does not keep its children alive; contexts and cancel functions own
  // the nodes.
  std::vector<std::weak_ptr<CancelNode>> children;

  void cancel() {
    std::vector<std::weak_ptr<CancelNode>> kids;
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      cancelled = true;
      // The children are taken out under the lock but cancelled after its release, so this never
      // holds two node mutexes at once.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids) {
      if (auto k = w.lock()) k->cancel();
    }
  }

  bool expired(SteadyTime now) const { return deadline && now >= *deadline; }
};

}  // namespace detail

namespace {

std::shared_ptr<detail::CancelNode> child_of(const std::shared_ptr<detail::CancelNode>& parent,
                                             std::optional<SteadyTime> deadline) {
  auto node = std::make_shared<detail::CancelNode>();
  node->deadline = deadline;
  if (!parent) return node;
  bool parent_cancelled = false;
  {
    std::lock_guard lock(parent->mu);
    // The earlier deadline wins: under a parent ending in 5 s, a child asking for 10 s or for none
    // gets 5 s. Expiry is not pushed down to children, so this copy is what ends them on time.
    if (parent->deadline && (!node->deadline || *parent->deadline < *node->deadline)) {
      node->deadline = parent->deadline;
    }
    parent_cancelled = parent->cancelled;
    if (!parent_cancelled) {
      // Drop entries of children that are gone, so a long-lived parent does not grow.
      std::erase_if(parent->children, [](const auto& w) { return w.expired(); });
      parent->children.push_back(node);
    }
  }
  // A cancelled parent has already handed over its list and would not notify this node, so the
  // node is cancelled here, outside the parent's lock.
  if (parent_cancelled) node->cancel();
  return node;
}

}  // namespace

Context Context::Background() { return Context{}; }

bool Context::Done() const {
  if (!node_) return false;
  std::lock_guard lock(node_->mu);
  return node_->cancelled || node_->expired(std::chrono::steady_clock::now());
}

Error Context::Err() const {
  if (!node_) return {};
  std::lock_guard lock(node_->mu);
  if (node_->cancelled) {
    // A cancel that came from the deadline passing still reads as the deadline.
    if (node_->expired(std::chrono::steady_clock::now())) return Error::Of(ErrDeadlineExceeded);
    return Error::Of(ErrCanceled);
  }
  if (node_->expired(std::chrono::steady_clock::now())) return Error::Of(ErrDeadlineExceeded);
  return {};
}

std::optional<SteadyTime> Context::Deadline() const {
  if (!node_) return std::nullopt;
  std::lock_guard lock(node_->mu);
  return node_->deadline;
}

bool Context::SleepFor(std::chrono::steady_clock::duration d) const {
  auto until = std::chrono::steady_clock::now() + d;
  if (!node_) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    cv.wait_until(lock, until, [] { return false; });
    return true;
  }
  std::unique_lock lock(node_->mu);
  auto end = until;
  if (node_->deadline && *node_->deadline < end) end = *node_->deadline;
  node_->cv.wait_until(lock, end, [&] { return node_->cancelled; });
  if (node_->cancelled) return false;
  // The wait may have stopped at the deadline before the full time. With d of 10 s and a deadline
  // 3 s away, it wakes after 3 s and returns false.
  return !node_->expired(std::chrono::steady_clock::now());
}

void Context::Wait() const {
  if (!node_) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock lock(node_->mu);
  if (node_->deadline) {
    node_->cv.wait_until(lock, *node_->deadline, [&] { return node_->cancelled; });
  } else {
    node_->cv.wait(lock, [&] { return node_->cancelled; });
  }
}

void CancelFunc::operator()() const {
  if (node_) node_->cancel();
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  Context c = parent;
  // The copy keeps the parent's values; only the node is replaced.
  c.node_ = child_of(parent.node_, std::nullopt);
  return {c, CancelFunc(c.node_)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline) {
  Context c = parent;
  c.node_ = child_of(parent.node_, deadline);
  return {c, CancelFunc(c.node_)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::steady_clock::duration d) {
  return WithDeadline(parent, std::chrono::steady_clock::now() + d);
}

}  // namespace quorvane::core
