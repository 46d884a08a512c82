// The catalogue's CSV reader and the catalogue index built on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time.h"
#include "source/github/catalogue.h"
#include "source/github/csv.h"

namespace quorvane::source {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Drains the reader into owned strings. Next gives true for a record, false at the end of the text
// and an error for malformed input. An error drops the records read before it, so a case expects
// either all records or one error text.
core::Result<Records> readAll(std::string_view text) {
  CSVReader r(text);
  Records out;
  std::vector<std::string_view> fields;
  while (true) {
    auto got = r.Next(fields);
    if (!got) return got.error();
    if (!*got) return out;
    // The fields are views and the same vector goes into the next call, so they are copied into
    // strings before the reader moves on.
    out.emplace_back(fields.begin(), fields.end());
  }
}

// A line with n commas outside quotes holds n + 1 fields: "a,,c," gives four, the last one empty,
// and "," gives two. A line with nothing on it gives no record, while a trailing comma at the end
// of the text still opens one more empty field.
TEST(CSVReader, QuotingLineEndsAndEmptyColumns) {
  struct Case {
    const char* name;
    std::string text;
    Records want;
  } cases[] = {
      {"plain", "a,b,c\n", {{"a", "b", "c"}}},
      {"comma inside quotes", "\"a,b\",c\n", {{"a,b", "c"}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}},
      {"line break inside quotes", "\"one\ntwo\",x\ny\n", {{"one\ntwo", "x"}, {"y"}}},
      {"CRLF line ends", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"CRLF inside quotes reads as LF", "\"x\r\ny\",z\r\n", {{"x\ny", "z"}}},
      {"quoted field closing a CRLF line", "a,\"b\"\r\nc\r\n", {{"a", "b"}, {"c"}}},
      {"empty columns", "a,,c,\n,\n", {{"a", "", "c", ""}, {"", ""}}},
      {"quoted empty field", "\"\",x,\"\"\n", {{"", "x", ""}}},
      {"empty lines hold no record", "a\n\n\r\n\nb\n", {{"a"}, {"b"}}},
      {"records of any length", "a\nb,c,d\ne,f\n", {{"a"}, {"b", "c", "d"}, {"e", "f"}}},
      {"no line end at the end", "a,b", {{"a", "b"}}},
      {"a trailing comma at the end", "a,", {{"a", ""}}},
      {"CR before the end of the text", "a,b\r", {{"a", "b"}}},
      {"lone CR is data", "a\rb,c\n", {{"a\rb", "c"}}},
      {"blanks are kept", " a , b \n", {{" a ", " b "}}},
      {"byte order mark", "\xEF\xBB\xBFid,name\n", {{"id", "name"}}},
      {"nothing", "", {}},
      {"only line ends", "\n\r\n\n", {}},
      {"UTF-8 text", "\"Полоса, рейд\",ok\n", {{"Полоса, рейд", "ok"}}},
  };
  for (const auto& c : cases) {
    auto got = readAll(c.text);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(CSVReader, MalformedTextNamesItsLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"quote inside an unquoted field", "a\nb\"c,d\n", "строка 2: кавычка внутри поля без кавычек"},
      {"quote after blanks", "a, \"b\"\n", "строка 1: кавычка внутри поля без кавычек"},
      {"text after the closing quote", "\"a\"b,c\n", "строка 1: лишний текст после закрывающей кавычки"},
      {"after a multi-line field", "x\n\"a\nb\"c\n", "строка 3: лишний текст после закрывающей кавычки"},
      {"unterminated quote", "a\n\"b,c\nd\n", "строка 2: поле в кавычках не закрыто"},
      {"lone quote", "\"", "строка 1: поле в кавычках не закрыто"},
  };
  for (const auto& c : cases) {
    auto got = readAll(c.text);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.want) << c.name;
  }
}

// Views of fields that had to be rewritten stay valid beside views into the text.
TEST(CSVReader, RewrittenAndPlainFieldsInOneRecord) {
  // Three fields of this record differ from their source text: a doubled quote becomes one, CRLF
  // becomes LF, and 5000 letters end in a quote. The long one comes last of the three, so storage
  // that moved while growing would spoil the views handed out before it.
  std::string text = "plain,\"dou\"\"bled\",\"cr\r\nlf\",\"" + std::string(5000, 'x') + "\"\"\",end\n";
  auto got = readAll(text);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
  std::string longField(5000, 'x');
  longField.push_back('"');
  std::vector<std::string> want{"plain", "dou\"bled", "cr\nlf"};
  want.push_back(longField);
  want.push_back("end");
  EXPECT_EQ((*got)[0], want);
}

// The parse result is dereferenced unchecked, so pass well-formed literals alone.
core::Time at(const char* rfc3339) { return *core::ParseRFC3339(rfc3339); }

TEST(Catalogue, ColumnsByNameRowsByRepositoryForm) {
  // Columns in another order than the real file, one missing (wowi_id), a short line.
  const std::string csv =
      "flavors,full_name,name,description,curse_id,url,last_updated,wago_id\n"
      "\"mainline, classic ,,bcc\",Owner/Raid-Alerts,Raid Alerts,\"Alerts, \"\"loud\"\" ones\",1234,"
      "https://github.com/Owner/Raid-Alerts,2026-01-28T20:54:14+00:00,aNDmy96o\n"
      ",not a repo,Broken,,,,,\n"
      ",owner/too/deep,Deep,,,,,\n"
      ",some.one/short_line\n"
      ",x/y,Bad date,,@project-id@,,yesterday,@wago-project-id@\n";
  // Five data lines leave three rows. "not a repo" has no slash and "owner/too/deep" has two, so
  // both are dropped; the short line and the one with a bad date are kept.
  auto cat = decodeCatalogue(csv);
  ASSERT_TRUE(cat) << cat.error().text();
  ASSERT_EQ((*cat)->rows.size(), 3u);

  const ghCatalogueRow& a = (*cat)->rows[0];
  EXPECT_EQ(a.FullName, "Owner/Raid-Alerts");
  EXPECT_EQ(a.Name, "Raid Alerts");
  EXPECT_EQ(a.URL, "https://github.com/Owner/Raid-Alerts");
  EXPECT_EQ(a.Description, "Alerts, \"loud\" ones");
  EXPECT_EQ(a.Updated, at("2026-01-28T20:54:14Z"));
  // The column is split at commas, blanks round a name are trimmed, and the empty piece between
  // the two commas is dropped.
  EXPECT_EQ(a.Flavors, (std::vector<std::string>{"mainline", "classic", "bcc"}));
  // There is no wowi entry, because a column absent from the header reads as absent in the row.
  EXPECT_EQ(a.SameAs, (std::map<std::string, std::string>{{"curseforge", "1234"}, {"wago", "aNDmy96o"}}));

  // This line ends after its second column. The columns it lacks read as empty and its time as
  // zero, and the row still counts.
  const ghCatalogueRow& b = (*cat)->rows[1];
  EXPECT_EQ(b.FullName, "some.one/short_line");
  EXPECT_TRUE(b.Name.empty());
  EXPECT_TRUE(b.Flavors.empty());
  EXPECT_TRUE(core::IsZero(b.Updated));

  // "yesterday" is no date, which leaves the time at zero but does not cost the row its place.
  const ghCatalogueRow& c = (*cat)->rows[2];
  EXPECT_TRUE(core::IsZero(c.Updated));
  EXPECT_TRUE(c.SameAs.empty()) << "placeholders are no project ids";
}

// Numeric ids may have nine digits but not ten, and zero is refused however it is written, "000"
// included. Wago ids are letters and digits with "-" and "_" allowed, yet a bare "0" is refused
// there too. Template placeholders fail on every site tried here.
TEST(Catalogue, ProjectIdsOfOtherSites) {
  struct Case {
    const char* site;
    const char* id;
    bool valid;
  } cases[] = {
      {"curseforge", "1234", true},
      {"curseforge", "123456789", true},
      {"curseforge", "1234567890", false},
      {"curseforge", "@project-id@", false},
      {"curseforge", "{{curse-project-id}}", false},
      {"curseforge", "[number]", false},
      {"curseforge", "chatsounds", false},
      {"curseforge", "0", false},
      {"curseforge", "000", false},
      {"wowi", "5108", true},
      {"wowi", "-1", false},
      {"wowi", "XXXX", false},
      {"wowi", "@wowi-project-id@", false},
      {"wowi", "", false},
      {"wago", "aNDmy96o", true},
      {"wago", "WL6JQ-Gv_x", true},
      {"wago", "0", false},
      {"wago", "@wago-project-id@", false},
      {"wago", "a b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validSameID(c.site, c.id), c.valid) << c.site << " " << c.id;
}

// Two rows claim curseforge id 100 and the earlier one wins. The match is on the whole id, so "10"
// finds neither 100 nor 1000, on exact case, so "W1" misses "w1", and within one site, so 100 is
// unknown to wowi.
TEST(Catalogue, SameProjectNamesTheFirstRowExactly) {
  const std::string csv =
      "full_name,curse_id,wago_id,wowi_id\n"
      "a/first,100,,\n"
      "b/second,100,w1,200\n"
      "c/third,1000,,\n";
  auto cat = decodeCatalogue(csv);
  ASSERT_TRUE(cat) << cat.error().text();
  // findSame returns null when nothing matches. The dash stands for that and cannot be mistaken
  // for a row, since a full name has a slash.
  auto name = [&](const char* site, const char* id) {
    const ghCatalogueRow* r = (*cat)->findSame(site, id);
    return r ? r->FullName : std::string("-");
  };
  EXPECT_EQ(name("curseforge", "100"), "a/first");
  EXPECT_EQ(name("wowi", "200"), "b/second");
  EXPECT_EQ(name("wago", "w1"), "b/second");
  EXPECT_EQ(name("wago", "W1"), "-");
  EXPECT_EQ(name("curseforge", "10"), "-");
  EXPECT_EQ(name("wowi", "100"), "-");
  EXPECT_EQ(name("curseforge", ""), "-");
}

// The texts fail in different ways: nothing at all, a header without lines, an unclosed quote, a
// quote inside an unquoted field. The last page has no quotes or commas and reads as valid CSV, so
// it has to be refused for its content, as no line names the expected columns.
TEST(Catalogue, UnusableTextIsAnError) {
  EXPECT_FALSE(decodeCatalogue(""));
  EXPECT_FALSE(decodeCatalogue("full_name,name\n"));
  EXPECT_FALSE(decodeCatalogue("full_name,name\na/b,\"x\n"));
  EXPECT_FALSE(decodeCatalogue("<html><body>\"Not found\"</body></html>"));
  EXPECT_FALSE(decodeCatalogue("<html>\n<body>Sign in to the network</body>\n</html>\n"));
  // A header and one line that is no repository is a catalogue without rows, not an error.
  auto cat = decodeCatalogue("full_name\nnot a repo\n");
  ASSERT_TRUE(cat);
  EXPECT_TRUE((*cat)->rows.empty());
}

}  // namespace
}  // namespace quorvane::source
