/*
 * Scores texts against search words and reduces site markup to bounded plain text by running
 * regular expressions over it in a fixed order. The three converters collect picture addresses
 * before stripping the markup that holds them, then end in tidy, which cleans up lines and cuts
 * through truncate; BBCodeText gets there by way of HTMLText. The UTF-8 helpers underneath return
 * views into their argument, so that text must outlive what they return.
 */
#include "source/text.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>

#include "core/endpoints.h"
#include "core/strings.h"

namespace quorvane::source {

namespace {

// ---- UTF-8 ----

// The code point at s[i] and its length; an invalid byte reads as one U+FFFD.
std::pair<std::uint32_t, std::size_t> decodeRune(std::string_view s, std::size_t i) {
  // Plain char may be signed; without the cast a byte such as 0xE2 could turn negative and pass
  // the ASCII test below.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t len = 0;
  std::uint32_t cp = 0, min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  // This must come before the loop, which reads s without bounds checks. A cut-off sequence gives
  // up one byte only, so decoding resumes at the very next one.
  if (i + len > s.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    // Each continuation byte adds six bits: E2 80 A6 goes from 0x2 to 0x80 to 0x2026.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range. C0 AF, for instance,
  // yields 0x2F, below the minimum of 0x80 for two bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

// U+FFFD is not in the set, so invalid bytes count as text and survive trimming.
bool isSpace(std::uint32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Length of the white space at the start of s.
std::size_t leadingSpace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto [cp, len] = decodeRune(s, i);
    if (!isSpace(cp)) break;
    i += len;
  }
  return i;
}

// Unicode white space removed at both ends.
std::string_view trimSpace(std::string_view s) {
  s.remove_prefix(leadingSpace(s));
  // Walk forward remembering where the last non-space ended: UTF-8 cannot be decoded backwards
  // reliably when it is invalid.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, len] = decodeRune(s, i);
    i += len;
    if (!isSpace(cp)) end = i;
  }
  return s.substr(0, end);
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    i += leadingSpace(s.substr(i));
    std::size_t start = i;
    while (i < s.size()) {
      auto [cp, len] = decodeRune(s, i);
      if (isSpace(cp)) break;
      i += len;
    }
    // Trailing white space leaves i equal to start, so no empty word is added.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// ---- Patterns, compiled once ----

struct Patterns {
  RE2 blanks{"[ \\t\\x{00a0}]+", RE2::Quiet};
  RE2 manyLines{"\\n{3,}", RE2::Quiet};
  RE2 bulletGap{"(?m)(^• [^\\n]*)\\n\\n(• )", RE2::Quiet};

  // RE2 has no back-references, so the closing name is not tied to the opening one: a match ends
  // at the first closing tag of the five.
  RE2 htmlDrop{"(?is)<(script|style|iframe|video|object)\\b.*?</(script|style|iframe|video|object)\\s*>", RE2::Quiet};
  RE2 htmlImg{"(?is)<img\\b[^>]*?\\bsrc\\s*=\\s*[\"']([^\"']+)[\"']", RE2::Quiet};
  RE2 htmlLi{"(?i)<li\\b[^>]*>", RE2::Quiet};
  RE2 htmlBreak{
      "(?i)<br\\s*/?>|</(p|div|h[1-6]|ul|ol|table|tr|blockquote|pre)\\s*>|"
      "<(p|div|h[1-6]|ul|ol|table|tr|blockquote|pre|hr)\\b[^>]*>",
      RE2::Quiet};
  RE2 htmlTag{"(?s)<[^>]*>", RE2::Quiet};

  RE2 bbImg{"(?is)\\[img[^\\]]*\\]\\s*([^\\[\\s]+?)\\s*\\[/img\\]", RE2::Quiet};
  RE2 bbURL{"(?is)\\[url=[^\\]]*\\](.*?)\\[/url\\]", RE2::Quiet};
  RE2 bbItem{"(?i)\\[\\*\\]", RE2::Quiet};
  RE2 bbBlock{"(?i)\\[/?(list|quote|center|code|indent)[^\\]]*\\]", RE2::Quiet};
  RE2 bbTag{"(?i)\\[/?[a-z*]+(=[^\\]]*)?\\]", RE2::Quiet};

  RE2 mdImg{"!\\[[^\\]]*\\]\\(([^)\\s]+)[^)]*\\)", RE2::Quiet};
  RE2 mdLink{"\\[([^\\]]+)\\]\\([^)]*\\)", RE2::Quiet};
  RE2 mdHeading{"(?m)^[ \\t]*#{1,6}[ \\t]+", RE2::Quiet};
  // The blank required after the marker keeps a line that starts with "**bold**" from being read
  // as a list item.
  RE2 mdItem{"(?m)^[ \\t]*[-*+][ \\t]+", RE2::Quiet};
  RE2 mdEmphasis{"\\*\\*|__|`", RE2::Quiet};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Group 1 of every match, in order.
std::vector<std::string> captures(std::string_view text, const RE2& re) {
  std::vector<std::string> out;
  // FindAndConsume moves this view past each match, which ends the loop; re needs a capturing
  // group to fill.
  re2::StringPiece in(text.data(), text.size());
  std::string group;
  while (RE2::FindAndConsume(&in, re, &group)) out.push_back(group);
  return out;
}

// with is an RE2 rewrite string, where a backslash introduces a group number, so it is not purely
// literal text.
void replaceAll(std::string& s, const RE2& re, std::string_view with) {
  RE2::GlobalReplace(&s, re, re2::StringPiece(with.data(), with.size()));
}

}  // namespace

// ---- Search scoring ----

FoldedQuery::FoldedQuery(std::string_view query) : q_(core::ToLowerUnicode(query)) {
  // Cut from the member, not from the argument, because the words are views that must live as long
  // as the object. Joining them again with single blanks gives a phrase free of stray white space.
  words_ = fields(q_);
  for (auto w : words_) {
    if (!phrase_.empty()) phrase_ += ' ';
    phrase_ += w;
  }
}

// For the query "big wigs", the name "big wigs" scores 10 + 10 + 100 = 120 and "big wigs extra" 20
// + 40 = 60. The name "wigs" with "big" in lmore scores 10 + 2 = 12.
std::pair<int, bool> FoldedQuery::Match(std::string_view lname, std::string_view lmore) const {
  if (words_.empty()) return {0, false};
  int score = 0;
  // A word holds no white space, so it never runs from one text into the next.
  for (auto w : words_) {
    if (lname.find(w) != std::string_view::npos) {
      score += 10;
    } else if (lmore.find(w) != std::string_view::npos) {
      score += 2;
    } else {
      return {0, false};
    }
  }
  // Only the strongest bonus counts; an equal name also begins with the phrase, so equality is
  // tested first.
  if (lname == phrase_) {
    score += 100;
  } else if (lname.starts_with(phrase_)) {
    score += 40;
  } else if (lname.find(phrase_) != std::string_view::npos) {
    score += 15;
  }
  return {score, true};
}

std::pair<int, bool> matchQuery(std::string_view query, std::string_view name,
                                const std::vector<std::string_view>& more) {
  FoldedQuery q(query);
  // A query of white space alone matches nothing, and leaving here spares lower-casing the further
  // texts.
  if (q.empty()) return {0, false};
  std::string lmore;
  for (auto t : more) {
    if (!lmore.empty()) lmore += '\n';
    lmore += core::ToLowerUnicode(t);
  }
  return q.Match(core::ToLowerUnicode(name), lmore);
}

int Score(std::string_view query, std::string_view name, const std::vector<std::string_view>& more) {
  return matchQuery(query, name, more).first;
}

// ---- Plain text ----

std::string truncate(std::string_view text, std::size_t n) {
  std::string_view t = trimSpace(text);
  std::size_t i = 0, count = 0;
  while (i < t.size() && count < n) {
    i += decodeRune(t, i).second;
    ++count;
  }
  // The mark comes on top of n: with n = 3, "abc" stays whole and "abcd" becomes "abc…". The
  // second trim turns "ab cd" into "ab…" rather than leaving a blank before the mark.
  if (i >= t.size()) return std::string(t);
  return std::string(trimSpace(t.substr(0, i))) + "…";
}

std::string tidy(std::string_view text) {
  const Patterns& p = patterns();
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      s += '\n';
      // Skips the second half of a CR LF pair, which would otherwise count as two line ends.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      s += text[i];
    }
  }
  replaceAll(s, p.blanks, " ");
  std::string joined;
  joined.reserve(s.size());
  std::string_view rest = s;
  for (bool first = true;; first = false) {
    std::size_t nl = rest.find('\n');
    if (!first) joined += '\n';
    joined += trimSpace(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // Works only after the lines are trimmed: lines of mere blanks are empty by now, so "a\n \n \nb"
  // has become three line ends in a row and shrinks to two.
  replaceAll(joined, p.manyLines, "\n\n");
  // A match consumes the marker of the second bullet, so one pass over three spaced bullets closes
  // only the first gap. Each replacement removes a line end, so the loop finishes.
  while (RE2::GlobalReplace(&joined, p.bulletGap, "\\1\n\\2") > 0) {
  }
  return truncate(joined, 6000);
}

PlainText HTMLText(std::string_view html) {
  const Patterns& p = patterns();
  std::string s(html);
  // Goes first so that script and style bodies do not end up as text and pictures inside dropped
  // blocks are not collected.
  replaceAll(s, p.htmlDrop, " ");
  PlainText out;
  for (auto& src : captures(s, p.htmlImg)) out.Pictures.push_back(unescapeHTML(src));
  replaceAll(s, p.htmlLi, "\n• ");
  replaceAll(s, p.htmlBreak, "\n");
  replaceAll(s, p.htmlTag, "");
  // References are decoded after the tags are gone; "&lt;b&gt;" thus stays visible as "<b>"
  // instead of being stripped as a tag.
  out.Text = tidy(unescapeHTML(s));
  return out;
}

PlainText BBCodeText(std::string_view bbcode) {
  const Patterns& p = patterns();
  std::string s(bbcode);
  std::vector<std::string> pictures = captures(s, p.bbImg);
  // Removed whole, since bbTag would strip just the tags and leave the address in the text.
  replaceAll(s, p.bbImg, "");
  RE2::GlobalReplace(&s, p.bbURL, "\\1");
  // bbTag matches item and block tags too, so this pass and the next must run before it or their
  // line breaks would be lost.
  replaceAll(s, p.bbItem, "\n• ");
  replaceAll(s, p.bbBlock, "\n");
  replaceAll(s, p.bbTag, "");
  PlainText out = HTMLText(s);
  // BBCode pictures come first, then those HTMLText found, whatever their places in the
  // description.
  pictures.insert(pictures.end(), out.Pictures.begin(), out.Pictures.end());
  out.Pictures = std::move(pictures);
  return out;
}

PlainText MarkdownText(std::string_view markdown) {
  const Patterns& p = patterns();
  std::string s(markdown);
  PlainText out;
  out.Pictures = captures(s, p.mdImg);
  // An image contains the link syntax; if links went first, "![a](u)" would leave "!a" behind.
  replaceAll(s, p.mdImg, "");
  RE2::GlobalReplace(&s, p.mdLink, "\\1");
  replaceAll(s, p.mdHeading, "");
  replaceAll(s, p.mdItem, "• ");
  replaceAll(s, p.mdEmphasis, "");
  out.Text = tidy(s);
  return out;
}

// ---- Pictures ----

namespace {

bool looksLikeBadge(const std::string& address) {
  static constexpr std::string_view kWords[] = {"ko-fi", "paypal", "patreon", "buymeacoffee", "liberapay",
                                                "badge", "widget", "donate",  "button",       "/emoji/"};
  std::string a = core::ToLowerASCII(address);
  for (const auto& host : core::GetEndpoints().BadgeHosts) {
    // An empty host is skipped because find would locate it in every address.
    if (!host.empty() && a.find(core::ToLowerASCII(host)) != std::string::npos) return true;
  }
  for (auto w : kWords) {
    if (a.find(w) != std::string::npos) return true;
  }
  return a.ends_with(".svg") || a.find(".svg?") != std::string::npos;
}

}  // namespace

void addShot(std::vector<Shot>& shots, const std::string& thumb, const std::string& url, const std::string& title) {
  const std::string& full = url.empty() ? thumb : url;
  const std::string& small = thumb.empty() ? full : thumb;
  if (shots.size() >= 12) return;
  // With both arguments empty, full is empty as well and is turned away here.
  if (!full.starts_with("https://") || !small.starts_with("https://")) return;
  if (looksLikeBadge(full)) return;
  if (std::any_of(shots.begin(), shots.end(), [&](const Shot& s) { return s.URL == full; })) return;
  shots.push_back(Shot{small, full, title});
}

// An empty list gives false, while an empty word is found in every text.
bool containsAny(std::string_view text, const std::vector<std::string_view>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

}  // namespace quorvane::source
