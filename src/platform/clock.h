// The local wall-clock time of a moment, as the user's system reads it (time zone included).
#pragma once

#include "core/time.h"

namespace quorvane::platform {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime ToLocal(core::Time t);
// The moment a local wall-clock time names, in the system's time zone.
core::Time FromLocal(const LocalTime& l);

}  // namespace quorvane::platform
