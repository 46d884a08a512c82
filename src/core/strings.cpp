/*
 * Text helpers in two groups: byte-wise ones that fold case and trim by ASCII rules whatever the
 * locale, and UTF-8 ones that step through the text with utf8proc_iterate. The UTF-8 loops share
 * one pattern: p and left move together, and a result of zero or less marks an invalid byte, which
 * each function handles in its own way before moving on by one. TrimSpace and Trim return views
 * into their argument, so the caller's text must outlive them.
 */
#include "core/strings.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace quorvane::core {

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Bytes outside A-Z and a-z must match exactly, so accented letters in different case count as
// different.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool HasPrefixFoldASCII(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldASCII(s.substr(0, prefix.size()), prefix);
}

// The size test must come first: with a suffix longer than s the subtraction would wrap around and
// substr would throw.
bool HasSuffixFoldASCII(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && EqualFoldASCII(s.substr(s.size() - suffix.size()), suffix);
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// cutset is a set of single bytes, not a text to strip: "-=x=-" with "=-" gives "x". A multi-byte
// character in it would match byte by byte.
std::string_view Trim(std::string_view s, std::string_view cutset) {
  while (!s.empty() && cutset.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && cutset.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// Empty parts are kept, so n separators give n + 1 parts: "a,,b" gives "a", "" and "b", and an
// empty s gives one empty part.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would be found at start again and again without moving on, so the whole
  // text becomes the only part.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// from and to must not view into s, whose bytes move while they are still in use.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Continues behind the inserted text, so replacing "a" with "aa" ends instead of finding its
    // own output.
    pos += to.size();
  }
}

namespace {

// Bytes up to the first one that is not ASCII, eight at a time.
std::size_t ascii_prefix(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    // The mask tests the top bit of all eight bytes at once. The loop below then finds the exact
    // byte inside the word that stopped this one, or finishes a tail shorter than eight.
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool ValidUTF8(std::string_view s) {
  std::size_t start = ascii_prefix(s);
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + start);
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size() - start);
  while (left > 0) {
    // ASCII between longer sequences is stepped over without a library call.
    if (*p < 0x80) {
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp;
    // left bounds the read, so a sequence cut off by the end of the text counts as invalid.
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// Resumes one byte after each failure, so a three-byte character cut after two bytes becomes two
// U+FFFD. The result can be longer than s, as one bad byte turns into three.
std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t start = ascii_prefix(s);
  out.append(s.substr(0, start));
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + start);
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size() - start);
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = *p < 0x80 ? 1 : utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for each byte that starts no valid sequence
      ++p;
      --left;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    p += n;
    left -= n;
  }
  return out;
}

std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // A byte that is not valid UTF-8 is written by its value, 0xFF as \xff, so the result is
    // itself valid UTF-8.
    if (n <= 0) {
      out += "\\x";
      out += hex[*p >> 4];
      out += hex[*p & 15];
      ++p;
      --left;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default: {
        auto cat = utf8proc_category(cp);
        bool printable = cp >= 0x20 && cp != 0x7f && cat != UTF8PROC_CATEGORY_CC && cat != UTF8PROC_CATEGORY_CF &&
                         cat != UTF8PROC_CATEGORY_CS && cat != UTF8PROC_CATEGORY_CO && cat != UTF8PROC_CATEGORY_CN &&
                         cat != UTF8PROC_CATEGORY_ZL && cat != UTF8PROC_CATEGORY_ZP &&
                         (cat != UTF8PROC_CATEGORY_ZS || cp == ' ');
        if (printable) {
          out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        } else if (cp < 0x80) {
          out += "\\x";
          out += hex[(cp >> 4) & 15];
          out += hex[cp & 15];
        } else if (cp < 0x10000) {
          out += "\\u";
          // Shifts 12, 8, 4 and 0 give four digits; the \U form below starts at 28 for eight.
          for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
        } else {
          out += "\\U";
          for (int shift = 28; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
        }
      }
    }
    p += n;
    left -= n;
  }
  out += '"';
  return out;
}

std::string ToLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // keep a stray byte as it is
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    utf8proc_uint8_t buf[4];
    // Each code point maps to exactly one, but its byte length may change: the Kelvin sign (three
    // bytes) becomes "k" (one). Offsets into s therefore do not fit the result.
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t count = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Counts the invalid byte as one and keeps the loop moving, since a negative n would walk p
    // backwards.
    if (n <= 0) n = 1;
    p += n;
    left -= n;
    ++count;
  }
  return count;
}

}  // namespace quorvane::core
