// Small readers shared by the files of this folder (not part of its interface).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::wow::detail {

// A whole text as a decimal integer: an optional sign, then digits only, within 64 bits.
inline std::optional<std::int64_t> parseDecimal(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Accumulate negatively so that the lowest value fits too.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v)) return std::nullopt;
  }
  if (!neg) {
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

}  // namespace quorvane::wow::detail
