// Text helpers shared by the site adapters: search scoring, plain text made from the sites'
// HTML, BBCode and Markdown descriptions, picture lists and character references.
// All are pure and thread-safe; their patterns are compiled once.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "source/source.h"

namespace quorvane::source {

// Scores name (and the further texts) against the words of query: every word must occur
// somewhere; a word in the name adds 10, elsewhere 2; the whole phrase as the name adds 100,
// as its beginning 40, inside it 15. Returns (score, matched).
std::pair<int, bool> matchQuery(std::string_view query, std::string_view name,
                                const std::vector<std::string_view>& more = {});
// A query made ready once for scoring many texts that were lower-cased beforehand
// (core::ToLowerUnicode): Match gives what matchQuery gives for the original texts.
class FoldedQuery {
 public:
  explicit FoldedQuery(std::string_view query);
  FoldedQuery(const FoldedQuery&) = delete;  // the words point into its own text
  FoldedQuery& operator=(const FoldedQuery&) = delete;
  bool empty() const { return words_.empty(); }
  // lname: the lower-cased name; lmore: the lower-cased further texts joined by line ends.
  std::pair<int, bool> Match(std::string_view lname, std::string_view lmore) const;

 private:
  std::string q_;  // the words point into it
  std::vector<std::string_view> words_;
  std::string phrase_;
};
// matchQuery's score, 0 when there is no match.
int Score(std::string_view query, std::string_view name, const std::vector<std::string_view>& more = {});

// Trimmed text of at most n characters (code points); a cut text ends in "…".
std::string truncate(std::string_view text, std::size_t n);
// Normalised line ends and blanks, at most one empty line in a row, no empty lines between
// bullets, trimmed and cut to 6000 characters.
std::string tidy(std::string_view text);

// Plain text with "• " bullets, and the addresses of the pictures, in order.
struct PlainText {
  std::string Text{};
  std::vector<std::string> Pictures{};
};
PlainText HTMLText(std::string_view html);
PlainText BBCodeText(std::string_view bbcode);  // also handles HTML mixed into it
PlainText MarkdownText(std::string_view markdown);

// Appends a shot unless the list holds 12 already, an address is not https, the picture looks
// like a badge or button, or the same full-size address is there. An empty thumb or url stands
// in for the other.
void addShot(std::vector<Shot>& shots, const std::string& thumb, const std::string& url, const std::string& title);

// Whether text contains any of the words (exact, case-sensitive).
bool containsAny(std::string_view text, const std::vector<std::string_view>& words);

// Decodes HTML character references: every named reference of HTML5 (with the legacy names
// that may omit the ";"), and decimal and hexadecimal ones, the way browsers read them in text.
std::string unescapeHTML(std::string_view text);

}  // namespace quorvane::source
