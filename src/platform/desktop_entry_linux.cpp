/*
 * Escapes, unescapes and quotes text for desktop files character by character; encoding and
 * decoding mirror each other.
 */
#include "platform/desktop_entry.h"

namespace quorvane::platform::desktop_entry {

std::string EncodeValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  // Readers skip blanks after "=", so the first one must be escaped; the rest are then protected:
  // two blanks and "a" become "\s a".
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

std::string DecodeValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char e = v[++i];
    switch (e) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += e;
    }
  }
  return out;
}

std::string QuoteArg(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    // The text a$5% becomes "a\$5%%", quotes included.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  out += '"';
  return out;
}

}  // namespace quorvane::platform::desktop_entry
