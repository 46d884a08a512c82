// Errors are values: a finished user-facing message, an optional wrapped cause, an optional
// identity (for the named outcomes callers must recognise) and an optional typed payload.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace quorvane::core {

// Identity of a named error. Compared by address, so each one is defined once (inline const).
struct Sentinel {
  std::string_view text;
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error

  // A plain error with its message.
  static Error New(std::string text);
  template <typename... Args>
  static Error Format(fmt::format_string<Args...> f, Args&&... args) {
    return New(fmt::format(f, std::forward<Args>(args)...));
  }
  // The named error itself (its text is the sentinel's).
  static Error Of(const Sentinel& s);
  // prefix + inner text; the inner error stays reachable for Is/As.
  static Error Wrap(std::string_view prefix, const Error& inner);
  // An error carrying a typed value that callers find with As<T>.
  template <typename T>
  static Error WithPayload(std::string text, T payload, const Error& cause = {});
  // An error with this text that also counts as the given sentinel.
  static Error Marked(std::string text, const Sentinel& s, const Error& cause = {});

  explicit operator bool() const { return impl_ != nullptr; }
  bool ok() const { return impl_ == nullptr; }
  const std::string& text() const;
  const Error& cause() const;

  // True when this error or any error it wraps is the sentinel.
  bool Is(const Sentinel& s) const;
  // The first payload of type T along the chain, or null.
  template <typename T>
  const T* As() const;

 private:
  struct Impl;
  static Error make(std::string text, const Error& cause, const Sentinel* identity);
  std::shared_ptr<const Impl> impl_;
};

struct Error::Impl {
  std::string text;
  Error cause;
  const Sentinel* identity = nullptr;
  std::any payload;
};

template <typename T>
Error Error::WithPayload(std::string text, T payload, const Error& cause) {
  auto impl = std::make_shared<Impl>();
  impl->text = std::move(text);
  impl->cause = cause;
  impl->payload = std::move(payload);
  Error e;
  e.impl_ = std::move(impl);
  return e;
}

template <typename T>
const T* Error::As() const {
  for (const Impl* p = impl_.get(); p; p = p->cause.impl_.get()) {
    if (const T* v = std::any_cast<T>(&p->payload)) return v;
  }
  return nullptr;
}

// A failed system call on a path, in the usual "op path: reason" form ("mkdir /x: Permission denied").
Error SysError(std::string_view op, std::string_view path, const std::error_code& ec);

// A value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {}    // NOLINT
  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }
  T& value() & { return value_; }
  const T& value() const& { return value_; }
  T&& value() && { return std::move(value_); }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  T& operator*() & { return value_; }
  const T& operator*() const& { return value_; }

 private:
  T value_{};
  Error err_;
};

}  // namespace quorvane::core
