/*
 * Builds error values whose copies share one constant record, and walks the chain of causes they
 * form. The factories here all end in make, which stores the cause and the optional identity; an
 * empty cause ends the chain.
 */
#include "core/error.h"

namespace quorvane::core {

namespace {
const std::string& empty_text() {
  static const std::string empty;
  return empty;
}
}  // namespace

Error Error::make(std::string text, const Error& cause, const Sentinel* identity) {
  auto impl = std::make_shared<Impl>();
  impl->text = std::move(text);
  impl->cause = cause;
  impl->identity = identity;
  Error e;
  e.impl_ = std::move(impl);
  return e;
}

Error Error::New(std::string text) { return make(std::move(text), {}, nullptr); }

Error SysError(std::string_view op, std::string_view path, const std::error_code& ec) {
  return Error::Format("{} {}: {}", op, path, ec.message());
}

Error Error::Of(const Sentinel& s) { return make(std::string(s.text), {}, &s); }

Error Error::Marked(std::string text, const Sentinel& s, const Error& cause) {
  return make(std::move(text), cause, &s);
}

Error Error::Wrap(std::string_view prefix, const Error& inner) {
  // Without an inner error the result is still an error, with the prefix as its whole text.
  if (!inner) return New(std::string(prefix));
  std::string text;
  text.reserve(prefix.size() + inner.text().size());
  text.append(prefix.data(), prefix.size());
  text.append(inner.text());
  return make(std::move(text), inner, nullptr);
}

const std::string& Error::text() const { return impl_ ? impl_->text : empty_text(); }

const Error& Error::cause() const {
  static const Error none;
  return impl_ ? impl_->cause : none;
}

bool Error::Is(const Sentinel& s) const {
  for (const Impl* p = impl_.get(); p; p = p->cause.impl_.get()) {
    // Addresses are compared, not texts, so an error made by New with the same words does not
    // match.
    if (p->identity == &s) return true;
  }
  return false;
}

}  // namespace quorvane::core
