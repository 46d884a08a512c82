/*
 * Converts between moments and local wall-clock time through the C library, in whole seconds.
 */
#include <time.h>

#include <chrono>

#include "platform/clock.h"

namespace quorvane::platform {

LocalTime ToLocal(core::Time t) {
  // Floor, not truncation, keeps moments before 1970 right: -0.5 s falls in second -1.
  const time_t secs = static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  struct tm tm {};
  if (!localtime_r(&secs, &tm)) return {};
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

core::Time FromLocal(const LocalTime& l) {
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0: March 2024 is 124 and 2.
  tm.tm_year = l.year - 1900;
  tm.tm_mon = l.month - 1;
  tm.tm_mday = l.day;
  tm.tm_hour = l.hour;
  tm.tm_min = l.minute;
  tm.tm_sec = l.second;
  tm.tm_isdst = -1;  // the system decides whether summer time applies
  const time_t secs = mktime(&tm);
  return core::FromUnixSeconds(static_cast<long long>(secs));
}

}  // namespace quorvane::platform
