/*
 * Applies the text rules of the window and tray as functions that share no state. Malformed input
 * raises no error: cutting keeps stray bytes, and an address that does not qualify yields an empty
 * string.
 */
#include "window/text.h"

namespace quorvane::window {

namespace {

// The length of the UTF-8 sequence that starts with b, or 0 when b cannot start one.
std::size_t sequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, and bytes above F4 lie past U+10FFFF, so none of
  // them starts a sequence.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string cutUTF16(std::string_view text, std::size_t units) {
  std::size_t used = 0, i = 0;
  while (i < text.size()) {
    std::size_t len = sequenceLength(static_cast<unsigned char>(text[i]));
    bool whole = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; whole && k < len; ++k) {
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (!whole) len = 1;  // a stray byte stands for one unit
    // Four-byte sequences lie above U+FFFF and take a surrogate pair. With units = 2, an "a"
    // followed by such a character stops after the "a", since 1 + 2 exceeds 2.
    std::size_t need = (whole && len == 4) ? 2 : 1;
    if (used + need > units) break;
    used += need;
    i += len;
  }
  return std::string(text.substr(0, i));
}

std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string menuLabel(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

std::string originOf(std::string_view url) {
  std::string scheme;
  if (url.size() > 7 && lower(url[0]) == 'h') {
    std::string head;
    for (char c : url.substr(0, 8)) head += lower(c);
    if (head.rfind("http://", 0) == 0) scheme = "http://";
    if (head.rfind("https://", 0) == 0) scheme = "https://";
  }
  if (scheme.empty()) return {};
  std::string_view rest = url.substr(scheme.size());
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // user information in front of the host never belongs to the page's own address
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  std::string out = scheme;
  for (char c : authority) out += lower(c);
  return out;
}

Message splitMessage(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {text, {}};
  // Both views point into the caller's buffer, which must outlive the Message. Later colons stay
  // in rest: "a:b:c" gives "a" and "b:c".
  return {text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace quorvane::window
