// Small text helpers used everywhere. ASCII rules unless the name says otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core {

std::string ToLowerASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);
bool HasPrefixFoldASCII(std::string_view s, std::string_view prefix);
bool HasSuffixFoldASCII(std::string_view s, std::string_view suffix);
// Removes leading and trailing white space (space, tab, CR, LF, VT, FF).
std::string_view TrimSpace(std::string_view s);
std::string_view Trim(std::string_view s, std::string_view cutset);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
void ReplaceAll(std::string& s, std::string_view from, std::string_view to);
// Go's %q: a double-quoted text with escapes; invalid UTF-8 bytes are written as \x escapes.
std::string Quote(std::string_view s);
bool ValidUTF8(std::string_view s);
// The text with every byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);
// Full Unicode simple lower-casing (Cyrillic included).
std::string ToLowerUnicode(std::string_view s);
// Number of Unicode code points (invalid bytes count one each).
std::size_t RuneCount(std::string_view s);

}  // namespace quorvane::core
