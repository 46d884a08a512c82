// A cancellable context with an optional deadline and typed values, cheap to copy.
// Every blocking call takes one and stops promptly when it ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <utility>

#include "core/error.h"

namespace quorvane::core {

using SteadyTime = std::chrono::steady_clock::time_point;

inline const Sentinel ErrCanceled{"context canceled"};
inline const Sentinel ErrDeadlineExceeded{"context deadline exceeded"};

namespace detail {
struct CancelNode;
struct ValueNode {
  std::type_index key;
  std::shared_ptr<const void> value;
  std::shared_ptr<const ValueNode> next;
};
}  // namespace detail

class Context {
 public:
  // The root context: never cancelled, no deadline, no values.
  static Context Background();

  // True once cancelled or past the deadline.
  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once done; no error before.
  Error Err() const;
  std::optional<SteadyTime> Deadline() const;
  // Waits up to d; false when the context ended first.
  bool SleepFor(std::chrono::steady_clock::duration d) const;
  // Waits until the context ends.
  void Wait() const;

  // Typed values: Key is a tag type with a member alias `type`.
  template <typename Key>
  Context With(typename Key::type value) const {
    Context c = *this;
    c.values_ = std::make_shared<const detail::ValueNode>(
        detail::ValueNode{typeid(Key), std::make_shared<const typename Key::type>(std::move(value)), values_});
    return c;
  }
  template <typename Key>
  const typename Key::type* Value() const {
    for (const detail::ValueNode* n = values_.get(); n; n = n->next.get()) {
      if (n->key == typeid(Key)) return static_cast<const typename Key::type*>(n->value.get());
    }
    return nullptr;
  }

 private:
  friend class CancelFunc;
  friend std::pair<Context, class CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, class CancelFunc> WithDeadline(const Context&, SteadyTime);
  std::shared_ptr<detail::CancelNode> node_;
  std::shared_ptr<const detail::ValueNode> values_;
};

// Cancels its context (and every context derived from it). Safe to call more than once.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, SteadyTime);
  explicit CancelFunc(std::shared_ptr<detail::CancelNode> n) : node_(std::move(n)) {}
  std::shared_ptr<detail::CancelNode> node_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::steady_clock::duration d);

}  // namespace quorvane::core
