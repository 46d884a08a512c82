/*
 * Checks text helpers and URL handling with fixed inputs and their exact outputs. Case folding,
 * quoting and rune counting are tried on Cyrillic as well as ASCII, because bytes and characters
 * differ there. URLs run through one table that covers both accepted and refused forms, and
 * queries are tested apart from them in both directions.
 */
#include <gtest/gtest.h>

#include "core/strings.h"
#include "core/url.h"

namespace quorvane::core {
namespace {

TEST(Strings, QuoteEscapesLikePercentQ) {
  EXPECT_EQ(Quote("abc"), "\"abc\"");
  EXPECT_EQ(Quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(Quote("привет"), "\"привет\"");
  EXPECT_EQ(Quote(std::string("\x01", 1)), "\"\\x01\"");
  // A byte that is not valid UTF-8 is escaped as a byte, while the valid but invisible character
  // below is escaped by its code point.
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
  EXPECT_EQ(Quote("\u200b"), "\"\\u200b\"");
}

TEST(Strings, UnicodeAndAsciiCase) {
  EXPECT_EQ(ToLowerUnicode("ПрИвЕт Ёж ABC"), "привет ёж abc");
  EXPECT_EQ(ToLowerASCII("ПрИвЕт ABC"), "ПрИвЕт abc");
  EXPECT_TRUE(EqualFoldASCII("Interface", "INTERFACE"));
  EXPECT_FALSE(EqualFoldASCII("Interface", "Interfac"));
  // Four characters, though they take eight bytes in UTF-8.
  EXPECT_EQ(RuneCount("ёжик"), 4u);
  EXPECT_EQ(TrimSpace("  \t x y \r\n"), "x y");
  EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(ValidUTF8("ёж"));
  // The first byte announces a two-byte character, and "(" cannot be its second byte.
  EXPECT_FALSE(ValidUTF8("\xc3("));
}

TEST(URL, ParsesLikeTheWebStack) {
  struct Case {
    const char* in;
    bool ok;
    // The defaults let a refused case give just its input and false.
    const char* scheme = "";
    const char* host = "";
    const char* path = "";
    const char* opaque = "";
    const char* query = "";
  } cases[] = {
      {"https://www.curseforge.com/wow/addons/deadly", true, "https", "www.curseforge.com", "/wow/addons/deadly", "",
       ""},
      {"HTTP://Example.com:8080/a%20b?x=1#frag", true, "http", "Example.com:8080", "/a b", "", "x=1"},
      {"quorvane://install?source=wowi&id=1", true, "quorvane", "install", "", "", "source=wowi&id=1"},
      {"quorvane:install?source=wowi", true, "quorvane", "", "", "install", "source=wowi"},
      {"quorvane:///install/?a=b", true, "quorvane", "", "/install/", "", "a=b"},
      {"http://127.0.0.1:4000", true, "http", "127.0.0.1:4000", "", "", ""},
      {"http://[::1]:80/x", true, "http", "[::1]:80", "/x", "", ""},
      {"http://host:port/", false},
      {"http://a b.com/", false},
      {"http://x/%zz", false},
      {":nope", false},
      {"null", true, "", "", "null", "", ""},
      {"http://x/\x01", false},
      {"1http:x", false},
  };
  for (const auto& c : cases) {
    auto u = URL::Parse(c.in);
    ASSERT_EQ(u.ok(), c.ok) << c.in << " " << u.error().text();
    // A refused URL has no fields to compare.
    if (!c.ok) continue;
    EXPECT_EQ(u->Scheme, c.scheme) << c.in;
    EXPECT_EQ(u->Host, c.host) << c.in;
    EXPECT_EQ(u->Path, c.path) << c.in;
    EXPECT_EQ(u->Opaque, c.opaque) << c.in;
    EXPECT_EQ(u->RawQuery, c.query) << c.in;
  }
  auto u = *URL::Parse("http://[::1]:8080/");
  // The brackets belong to the written form of an IPv6 host and are removed here, while Host keeps
  // them.
  EXPECT_EQ(u.Hostname(), "::1");
  EXPECT_EQ(u.Port(), "8080");
  EXPECT_EQ(URL::Parse("https://example.com").value().Port(), "");
}

TEST(URL, QueryTakesFirstValueAndDecodes) {
  auto q = Query::Parse("a=1&a=2&b=x+y%21&bad=%zz&c&;d=1&e=");
  EXPECT_EQ(q.Get("a"), "1");
  EXPECT_EQ(q.Get("b"), "x y!");
  // A pair with a broken escape is dropped, and the pairs around it survive.
  EXPECT_FALSE(q.Has("bad"));
  EXPECT_TRUE(q.Has("c"));
  EXPECT_TRUE(q.Has("e"));
  EXPECT_EQ(q.Get("missing"), "");
  Query enc;
  enc.Add("pageSize", "20");
  enc.Add("gameId", "1");
  enc.Add("searchFilter", "deadly boss/mods");
  // Encode sorts by key, so gameId comes before pageSize although it was added later. A space
  // becomes a plus and the slash is escaped.
  EXPECT_EQ(enc.Encode(), "gameId=1&pageSize=20&searchFilter=deadly+boss%2Fmods");
}

}  // namespace
}  // namespace quorvane::core
