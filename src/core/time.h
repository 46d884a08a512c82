// Wall-clock times as the program's records carry them, and an injectable clock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quorvane::core {

// Microsecond precision reaches back to year 1, the "zero time" of records that have no date.
using Time = std::chrono::sys_time<std::chrono::microseconds>;

Time ZeroTime();
inline bool IsZero(Time t) { return t == ZeroTime(); }

// RFC 3339 in UTC with the fraction trimmed of trailing zeros ("2026-01-02T03:04:05.5Z");
// the zero time is "0001-01-01T00:00:00Z".
std::string FormatRFC3339(Time t);
// Accepts "Z" or a numeric offset and an optional fraction of any length.
Result<Time> ParseRFC3339(std::string_view s);
Time FromUnixSeconds(long long seconds);
long long UnixSeconds(Time t);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
};

// The real clock.
const Clock& SystemClock();

}  // namespace quorvane::core
