// Secrets at rest (site keys, the MCP token, the instance token): sealed for the current user so
// that a settings file copied to another account, or another machine, cannot be read there.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace quorvane::platform {

// The stored form: "dpapi:" followed by the standard base64 (with padding) of the sealed bytes.
// `plain` is never empty (callers skip empty values).
core::Result<std::string> Protect(std::string_view plain);

// The plain text of a stored form. Errors: "unknown secret format" (no prefix), "corrupt secret"
// (nothing after it, not base64, or no bytes), otherwise the system's own error (for example when
// the text was sealed for another user).
core::Result<std::string> Unprotect(std::string_view stored);

namespace detail {
// The system's sealing of raw bytes for the current user, and its reverse.
core::Result<std::string> SealForUser(std::string_view plain);
core::Result<std::string> UnsealForUser(std::string_view sealed);
}  // namespace detail

}  // namespace quorvane::platform
