// HTML character references, read as a browser reads them in text content.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "source/text.h"

namespace quorvane::source {

namespace {

struct Entity {
  std::string_view name;  // without the "&"; legacy names also appear without the ";"
  std::string_view value;
};

#include "html_entities.inc"

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

const Entity* findEntity(std::string_view name) {
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return e.name < n; });
  return it != std::end(kEntities) && it->name == name ? &*it : nullptr;
}

void appendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Numeric references to the C1 range mean the characters of Windows-1252 at those bytes.
std::uint32_t numericValue(std::uint32_t cp) {
  static constexpr std::uint16_t kC1[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  if (cp >= 0x80 && cp <= 0x9F) return kC1[cp - 0x80];
  return cp;
}

// Reads a numeric reference at s (just after "&#"); returns the characters consumed, 0 when
// no digits follow.
std::size_t numeric(std::string_view s, std::string& out) {
  std::size_t i = 0;
  bool hex = false;
  if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  }
  std::size_t digits_at = i;
  std::uint32_t cp = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    cp = std::min<std::uint32_t>(cp * (hex ? 16 : 10) + d, 0x110000);  // saturates: too big is too big
  }
  if (i == digits_at) return 0;
  if (i < s.size() && s[i] == ';') ++i;
  appendUTF8(out, numericValue(cp));
  return i;
}

// Reads a named reference at s (just after "&"); returns the characters consumed, 0 when none
// of the names fits.
std::size_t named(std::string_view s, std::string& out) {
  std::size_t run = 0;
  while (run < s.size() && run < kLongestEntity && isAlnum(s[run])) ++run;
  if (run == 0) return 0;
  if (run < s.size() && s[run] == ';') {
    if (const Entity* e = findEntity(s.substr(0, run + 1))) {
      out += e->value;
      return run + 1;
    }
  }
  // The longest legacy name that begins the run, as browsers do for "&notit;" or "&ampx".
  for (std::size_t n = std::min(run, kLongestLegacyEntity); n >= 2; --n) {
    if (const Entity* e = findEntity(s.substr(0, n))) {
      out += e->value;
      return n;
    }
  }
  return 0;
}

}  // namespace

std::string unescapeHTML(std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (amp != std::string_view::npos) {
    out.append(text.substr(i, amp - i));
    std::string_view rest = text.substr(amp + 1);
    std::size_t used = 0;
    if (!rest.empty() && rest[0] == '#') {
      used = numeric(rest.substr(1), out);
      if (used) ++used;
    } else {
      used = named(rest, out);
    }
    if (used == 0) out += '&';
    i = amp + 1 + used;
    amp = text.find('&', i);
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace quorvane::source
