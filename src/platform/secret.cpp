/*
 * Gives sealed bytes a printable form: Protect seals, encodes and prefixes, and Unprotect undoes
 * those steps in reverse, stopping at the first that fails.
 */
#include "platform/secret.h"

#include "core/crypto.h"

namespace quorvane::platform {

namespace {
constexpr std::string_view kPrefix = "dpapi:";
}

core::Result<std::string> Protect(std::string_view plain) {
  auto sealed = detail::SealForUser(plain);
  if (!sealed) return sealed.error();
  return std::string(kPrefix) + core::Base64Encode(*sealed);
}

core::Result<std::string> Unprotect(std::string_view stored) {
  if (!stored.starts_with(kPrefix)) return core::Error::New("unknown secret format");
  auto raw = core::Base64Decode(stored.substr(kPrefix.size()));
  // A bare prefix ends here, before any unsealing.
  if (!raw || raw->empty()) return core::Error::New("corrupt secret");
  return detail::UnsealForUser(*raw);
}

}  // namespace quorvane::platform
