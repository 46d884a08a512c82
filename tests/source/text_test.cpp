/*
 * Checks the helpers that turn site descriptions in HTML, BBCode or Markdown into plain text plus
 * picture addresses, along with query scoring and the screenshot filter. Most tests are tables of
 * input and expected output run through one call, with the row printed on failure. Converted text
 * comes out already tidied: blanks and empty lines are collapsed and list marks become one bullet
 * sign. Its length is capped at 6000 characters plus an ellipsis, which the last test demands of
 * all three converters.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/strings.h"
#include "source/text.h"
#include "support/fakesites.h"

namespace quorvane::source {
namespace {

// A query word found nowhere makes the result 0 and no match. The expected scores add up as 10 for
// a word in the name and 2 for one found only in the other texts, so "Alert" with "Warns the raid"
// makes 10 + 2 = 12. The query as a whole adds 15 inside the name (20 + 15 = 35), 40 at its start
// (60) and 100 when it is the entire name (120).
TEST(Text, MatchQueryScores) {
  struct Case {
    const char* query;
    const char* name;
    std::vector<std::string_view> more;
    int score;
    bool matched;
  } cases[] = {
      {"raid alert", "Raid Alert Tools", {}, 60, true},
      {"raid alert", "Alert", {"Warns the raid"}, 12, true},
      {"raid alert", "Raid Alert", {}, 120, true},
      {"raid alert", "Big Raid Alert", {}, 35, true},
      {"  RAID\talert ", "raid alert tools", {}, 60, true},
      {"raid boss", "Raid Alert", {"no such word"}, 0, false},
      {"", "Raid Alert", {}, 0, false},
      {" \t ", "Raid Alert", {}, 0, false},
      {"рейд", "Рейд Помощник", {}, 50, true},
      {"halo", "Hotkey", {"example/hotkeyhalo", "Highlights keys"}, 2, true},
  };
  for (const auto& c : cases) {
    auto [score, matched] = matchQuery(c.query, c.name, c.more);
    EXPECT_EQ(score, c.score) << c.query << " / " << c.name;
    EXPECT_EQ(matched, c.matched) << c.query << " / " << c.name;
    EXPECT_EQ(Score(c.query, c.name, c.more), c.score);
    // Texts lower-cased beforehand score the same.
    std::vector<std::string> more(c.more.begin(), c.more.end());
    // FoldedQuery takes the query as typed, but the caller lower-cases the texts and passes the
    // extra ones joined by newlines.
    const FoldedQuery folded(c.query);
    EXPECT_EQ(folded.Match(core::ToLowerUnicode(c.name), core::ToLowerUnicode(core::Join(more, "\n"))),
              std::make_pair(c.score, c.matched))
        << c.query << " / " << c.name;
  }
}

TEST(Text, TruncateCountsCharactersNotBytes) {
  std::string exact;
  // Each of these letters takes two bytes in UTF-8, so 6000 characters are 12000 bytes; a limit
  // counted in bytes would cut this text.
  for (int i = 0; i < 3000; ++i) exact += "ёж";
  EXPECT_EQ(truncate(exact, 6000), exact);
  std::string over = exact + "x";
  std::string cut = truncate(over, 6000);
  EXPECT_EQ(cut, exact + "…");
  // The ellipsis comes on top of the 6000 characters kept.
  EXPECT_EQ(core::RuneCount(cut), 6001u);

  EXPECT_EQ(truncate("ab   cdef", 4), "ab…");  // blanks before the cut go first
  // Six characters against a limit of 5, yet no ellipsis: outer blanks go before the counting, the
  // no-break and ideographic ones included.
  EXPECT_EQ(truncate("  \u00a0x\u3000 ", 5), "x");
  EXPECT_EQ(truncate("ёжик", 2), "ёж…");
  EXPECT_EQ(truncate("abc", 0), "…");
  EXPECT_EQ(truncate("", 3), "");
}

// Empty lines between two bullets are dropped, but one stays before the first bullet and one after
// the last, so a list remains apart from the text around it.
TEST(Text, TidyNormalisesBlanksLinesAndBullets) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\r\nb\rc", "a\nb\nc"},
      {"  many \t\u00a0  blanks  \n next", "many blanks\nnext"},
      {"one\n\n\n\n\ntwo", "one\n\ntwo"},
      {"intro\n\n• a\n\n• b\n\n• c\n\n\n• d\n\nend", "intro\n\n• a\n• b\n• c\n• d\n\nend"},
      {"\n\n  text  \n\n", "text"},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy(c.in), c.out) << core::Quote(c.in);
  // tidy applies the length limit itself: 7000 characters become 6000 plus the ellipsis.
  EXPECT_EQ(core::RuneCount(tidy(std::string(7000, 'x'))), 6001u);
}

// Entities are decoded after the tags are gone, so an escaped tag survives as visible text. A
// closed script disappears with its content and leaves a blank, whereas an unclosed one loses only
// its tag and the text after it is kept.
TEST(Text, HTMLToPlainText) {
  core::Json fixture = core::ParseJSON(testkit::FakeSites::Fixture("curseforge/description.json").body).value();
  PlainText t = HTMLText(fixture["data"].get<std::string>());
  EXPECT_EQ(t.Text, "Satchel Sorter keeps your bags tidy & sorted.\n\n• Sorts bags\n• Sorts the bank");
  EXPECT_EQ(t.Pictures, std::vector<std::string>{"https://media.forgecdn.net/attachments/1/2/shot.png?a=1&b=2"});

  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"script with content", "a<SCRIPT type='x'>var s = '<p>hi</p>';</script >b", "a b"},
      {"style, iframe and object", "<style>p{}</style>x<iframe src=y></iframe><object>z</object>", "x"},
      {"scriptish tag names", "<scripts>kept</scripts>", "kept"},
      {"breaks and headings", "<h2>Title</h2>line<br>next<BR/>last<hr>", "Title\nline\nnext\nlast"},
      {"nested lists", "<ul><li>a<ul><li>b</li></ul></li></ul>", "• a\n• b"},
      {"entities after tags", "&lt;b&gt; is &quot;bold&quot;&nbsp;&amp; more", "<b> is \"bold\" & more"},
      {"a tag never closed stays text", "text <b unclosed", "text <b unclosed"},
      {"unclosed script stays text", "a <script>b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(HTMLText(c.in).Text, c.out) << c.name;

  // Attribute names match in any case, with either kind of quote and with blanks around the equals
  // sign. Entities in the address are decoded, and an image without src adds no entry.
  PlainText pics =
      HTMLText(R"(<img src="https://a/1.png"><IMG alt='x' SRC = 'https://a/2.png?x=1&amp;y=2'><img alt="none">)");
  EXPECT_EQ(pics.Pictures, (std::vector<std::string>{"https://a/1.png", "https://a/2.png?x=1&y=2"}));
}

TEST(Text, BBCodeToPlainText) {
  PlainText t = BBCodeText(
      "[b]Hotkey Halo[/b] highlights the key you just pressed.\r\n[list]\r\n[*]Retail and Classic\r\n[/list]");
  EXPECT_EQ(t.Text, "Hotkey Halo highlights the key you just pressed.\n\n• Retail and Classic");

  // Pictures come from BBCode and HTML image tags alike, in the order of the text and with blanks
  // around the address trimmed. They leave nothing behind in the text.
  t = BBCodeText(
      "[SIZE=5]v2.8.3[/SIZE] see [url=https://x.invalid/a]the page[/url] [color=\"red\"]now[/color]"
      "[img]https://a/1.png[/img][IMG width=10]  https://a/2.png  [/IMG]<img src=\"https://a/3.png\">"
      "[quote]said[/quote][code]x = 1[/code]");
  EXPECT_EQ(t.Text, "v2.8.3 see the page now\nsaid\n\nx = 1");
  EXPECT_EQ(t.Pictures, (std::vector<std::string>{"https://a/1.png", "https://a/2.png", "https://a/3.png"}));
}

// A link keeps only its label, and the three list signs, indented or not, become the same bullet.
// Images move from the text to Pictures without their titles.
TEST(Text, MarkdownToPlainText) {
  PlainText t = MarkdownText(
      "# Hotkey Halo\n\n## [v2.8.3](https://github.com/example/HotkeyHalo/tree/v2.8.3) (2026-11-02)\n"
      "Some **bold**, __strong__ and `code`.\n\n- one\n  * two\n+ three\n"
      "![shot](https://i.invalid/1.png \"title\") ![](https://i.invalid/2.png)");
  EXPECT_EQ(t.Text, "Hotkey Halo\n\nv2.8.3 (2026-11-02)\nSome bold, strong and code.\n\n• one\n• two\n• three");
  EXPECT_EQ(t.Pictures, (std::vector<std::string>{"https://i.invalid/1.png", "https://i.invalid/2.png"}));
}

// A number that names no character gives U+FFFD: zero, a surrogate, a value above U+10FFFF, or one
// with too many digits for an integer. A reference without digits or with an unknown name stays as
// written.
TEST(Text, CharacterReferences) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&amp; &lt;&gt; &quot;&apos;", "& <> \"'"},
      {"&AMP &amp &copy2026", "& & ©2026"},  // legacy names need no ";"
      {"&notit; &notin;", "¬it; ∉"},         // the longest name that fits
      {"&hearts; &hearts", "♥ &hearts"},     // newer names need the ";"
      {"&acE;", "\u223E\u0333"},             // two characters
      {"&NotNestedGreaterGreater;", "\u2AA2\u0338"},
      {"&#169; &#xA9; &#XA9 &#0169x", "© © © ©x"},
      {"&#x80;&#150;", "€–"},  // the C1 range reads as Windows-1252
      {"&#0; &#xD800; &#x110000; &#99999999999999999999;", "\uFFFD \uFFFD \uFFFD \uFFFD"},
      {"&#; &#x; &#xg; & &; &unknown; a&b", "&#; &#x; &#xg; & &; &unknown; a&b"},
      {"&&amp;&", "&&&"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescapeHTML(c.in), c.out) << c.in;
}

TEST(Text, AddShotKeepsRealPicturesOnly) {
  std::vector<Shot> shots;
  addShot(shots, "https://cdn-wow.mmoui.com/preview/tiny/pvw1.jpg", "https://cdn-wow.mmoui.com/preview/pvw1.jpg",
          "Bars");
  addShot(shots, "", "https://media.forgecdn.net/attachments/1/2/shot.png", "");
  addShot(shots, "https://storage.tukui.org/thumb.jpg", "", "");
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[0], (Shot{"https://cdn-wow.mmoui.com/preview/tiny/pvw1.jpg",
                            "https://cdn-wow.mmoui.com/preview/pvw1.jpg", "Bars"}));
  // An empty thumbnail or full address is filled in from the other one.
  EXPECT_EQ(shots[1].Thumb, shots[1].URL);
  EXPECT_EQ(shots[2].URL, "https://storage.tukui.org/thumb.jpg");

  const char* refused[] = {
      "http://cdn-wow.mmoui.com/preview/pvw2.jpg",
      "https://cdn-wow.mmoui.com/preview/pvw1.jpg",  // already there
      "https://img.shields.io/badge/x-y-green",
      "https://BADGEN.net/npm/v/x",
      "https://example.invalid/Ko-Fi.png",
      "https://example.invalid/DONATE_now.png",
      "https://example.invalid/images/button.png",
      "https://github.githubassets.com/images/icons/emoji/unicode/1f600.png",
      "https://example.invalid/logo.SVG",
      "https://example.invalid/logo.svg?sanitize=true",
  };
  // The thumbnail is acceptable in each row, so a refusal is due to the full address alone. Host,
  // file name and ending are compared without regard to case.
  for (const char* url : refused) {
    addShot(shots, "https://cdn.invalid/t.png", url, "");
    EXPECT_EQ(shots.size(), 3u) << url;
  }
  addShot(shots, "http://cdn.invalid/t.png", "https://cdn.invalid/full.png", "");  // thumbnail not https
  EXPECT_EQ(shots.size(), 3u);
  addShot(shots, "", "https://example.invalid/logo.svgz", "");
  EXPECT_EQ(shots.size(), 4u);

  // The condition counts shots, not i: starting from 4, the addresses numbered 0 to 7 fill the
  // list to 12. The next one is then dropped without an error.
  for (int i = 0; shots.size() < 12; ++i) addShot(shots, "", "https://cdn.invalid/" + std::to_string(i) + ".png", "");
  addShot(shots, "", "https://cdn.invalid/thirteenth.png", "");
  EXPECT_EQ(shots.size(), 12u);
}

TEST(Text, ContainsAnyIsExact) {
  EXPECT_TRUE(containsAny("HotkeyHalo-classic.zip", {"tbc", "classic"}));
  EXPECT_FALSE(containsAny("HotkeyHalo-Classic.zip", {"tbc", "classic"}));
  EXPECT_FALSE(containsAny("x", {}));
}

// Every input runs through all three converters, whichever markup it is written in. Deep nesting,
// unclosed tags, long runs and broken UTF-8 must all end in a text of at most 6000 characters plus
// the ellipsis.
TEST(Text, HostileDescriptionsStayBounded) {
  struct Case {
    const char* name;
    std::string in;
  } cases[] = {
      {"deep nesting",
       [] {
         std::string s;
         for (int i = 0; i < 50000; ++i) s += "<div><b>[list][*]";
         return s + "text";
       }()},
      {"unclosed script and comment", "<script>" + std::string(200000, 'x') + "<!--" + std::string(200000, '<')},
      {"ampersands", std::string(500000, '&') + "&#" + std::string(100000, '9')},
      {"long lines", std::string(1 << 20, 'a') + "\n\n\n" + std::string(1 << 20, ' ')},
      {"invalid bytes", std::string("\xff\xfe<li>\xc3(\xe2\x82", 10) + std::string(10000, '\x80')},
      {"image spam",
       [] {
         std::string s;
         // Each round holds a picture in all three notations, so each converter meets 20000 of its
         // own kind.
         for (int i = 0; i < 20000; ++i) s += "<img src='https://a/" + std::to_string(i) + "'>[img]x[/img]![](y)";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    for (const PlainText& t : {HTMLText(c.in), BBCodeText(c.in), MarkdownText(c.in)}) {
      EXPECT_LE(core::RuneCount(t.Text), 6001u) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvane::source
