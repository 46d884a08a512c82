/*
 * Decides whether an installed version is as new as a site's release, although authors write
 * versions in many ways. Both texts are first brought to one form; then equality, a mention inside
 * the release's version or file name, and a number-by-number comparison are tried in turn. One
 * match is enough.
 */
#include "manager/version.h"

#include <charconv>

#include "core/strings.h"

namespace quorvane::manager {

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// " V1.2.ZIP" becomes "1.2". The "v" goes only before a digit, so a word such as "vanilla" stays
// whole.
std::string normVersion(std::string_view v) {
  std::string s = core::ToLowerASCII(core::TrimSpace(v));
  if (s.size() >= 4 && s.ends_with(".zip")) s.resize(s.size() - 4);
  if (s.size() >= 2 && s[0] == 'v' && digit(s[1])) s.erase(0, 1);
  return s;
}

bool containsVersion(std::string_view text, std::string_view version) {
  if (version.empty()) return false;
  for (std::size_t pos = text.find(version); pos != std::string_view::npos; pos = text.find(version, pos + 1)) {
    // A match must not be part of a longer number: "1.2" is refused in "11.2", "3.1.2" and
    // "1.2.3", but found in "addon-1.2.zip", where no digit follows the dot.
    if (pos > 0 && (digit(text[pos - 1]) || text[pos - 1] == '.')) continue;
    std::size_t end = pos + version.size();
    if (end < text.size()) {
      char after = text[end];
      if (digit(after)) continue;
      if (after == '.' && end + 1 < text.size() && digit(text[end + 1])) continue;
    }
    return true;
  }
  return false;
}

// "1.2-3" gives 1, 2, 3, and empty pieces are skipped. One piece such as "2b", or a number too big
// for 64 bits, leaves the whole version without numbers.
std::optional<std::vector<std::int64_t>> numbers(std::string_view version) {
  std::string s = normVersion(version);
  if (s.empty()) return std::nullopt;
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '.' && s[i] != '-' && s[i] != '_') continue;
    std::string_view piece(s.data() + start, i - start);
    start = i + 1;
    if (piece.empty()) continue;
    std::string_view digits = piece;
    if (digits[0] == '+') digits.remove_prefix(1);
    std::int64_t n = 0;
    // A sign alone, or anything but digits after it, makes the whole version non-numeric.
    if (digits.empty() || (digits[0] == '-')) return std::nullopt;
    auto [p, ec] = std::from_chars(piece.data() + (piece[0] == '+' ? 1 : 0), piece.data() + piece.size(), n);
    if (ec != std::errc() || p != piece.data() + piece.size()) return std::nullopt;
    out.push_back(n);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool newerOrSame(std::string_view a, std::string_view b) {
  auto na = numbers(a);
  auto nb = numbers(b);
  if (!na || !nb) return false;
  std::size_t n = std::max(na->size(), nb->size());
  for (std::size_t i = 0; i < n; ++i) {
    // Missing parts count as zero, so "1.2" equals "1.2.0".
    std::int64_t x = i < na->size() ? (*na)[i] : 0;
    std::int64_t y = i < nb->size() ? (*nb)[i] : 0;
    if (x != y) return x > y;
  }
  return true;
}

bool upToDate(std::string_view installed, std::string_view release_version, std::string_view release_file_name) {
  std::string i = normVersion(installed);
  if (i.empty()) return false;
  std::string r = normVersion(release_version);
  return i == r || containsVersion(r, i) || containsVersion(core::ToLowerASCII(release_file_name), i) ||
         newerOrSame(i, r);
}

}  // namespace quorvane::manager
