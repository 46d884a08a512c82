/*
 * Converts between microsecond UTC times, RFC 3339 text and Unix seconds, and supplies the real
 * clock. Formatting splits a time into day and remainder; parsing checks the fixed-width part by
 * position, then walks the optional fraction and the zone with pos, which must end exactly at the
 * end of the text.
 */
#include "core/time.h"

#include <fmt/format.h>

#include <cctype>

namespace quorvane::core {

using namespace std::chrono;

Time ZeroTime() {
  static const Time zero = time_point_cast<microseconds>(sys_days{year{1} / January / 1});
  return zero;
}

std::string FormatRFC3339(Time t) {
  // floor, not a truncating cast, keeps the remainder non-negative before 1970: one second before
  // the epoch is 1969-12-31 plus 23:59:59.
  sys_days day = floor<days>(t);
  year_month_day ymd{day};
  auto rest = t - day;
  auto h = duration_cast<hours>(rest);
  rest -= h;
  auto m = duration_cast<minutes>(rest);
  rest -= m;
  auto s = duration_cast<seconds>(rest);
  rest -= s;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), h.count(),
                                m.count(), s.count());
  if (auto us = rest.count(); us > 0) {
    // Padding to six digits keeps the place value: 500000 ends as ".5" and 50 as ".00005".
    std::string frac = fmt::format("{:06}", us);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

namespace {
// On failure out may hold a partial number, so callers use it only after true.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Error::New(fmt::format("parsing time \"{}\": not an RFC 3339 time", s)); };
  int Y, M, D, h, mi, se;
  // The shortest valid text, "2026-01-02T03:04:05Z", has 20 characters; testing that early keeps
  // the fixed indexes below in range.
  if (!digits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return bad();
  }
  year_month_day ymd{year{Y}, month{static_cast<unsigned>(M)}, day{static_cast<unsigned>(D)}};
  // Second 60 is let through for leap seconds and rolls over: 23:59:60 becomes 00:00:00 of the
  // next day.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return bad();
  std::size_t pos = 19;
  long long micros = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    long long scale = 100000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      micros += (s[pos] - '0') * scale;
      // After six digits scale is 0, so further ones are read but add nothing: ".1234567" gives
      // 123456.
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  int offset_min = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om)) {
      return bad();
    }
    // Local time minus offset is UTC: 12:00+02:00 has offset 120 and becomes 10:00Z.
    offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  Time t = time_point_cast<microseconds>(sys_days{ymd}) + hours{h} + minutes{mi} + seconds{se} + microseconds{micros} -
           minutes{offset_min};
  return t;
}

Time FromUnixSeconds(long long s) { return Time{seconds{s}}; }

// Rounds down before the epoch too: half a second before it gives -1.
long long UnixSeconds(Time t) { return floor<seconds>(t).time_since_epoch().count(); }

namespace {
class RealClock final : public Clock {
 public:
  Time Now() const override { return time_point_cast<microseconds>(system_clock::now()); }
};
}  // namespace

// The clock is built on first use and lasts until the program ends, so the reference may be kept.
const Clock& SystemClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace quorvane::core
