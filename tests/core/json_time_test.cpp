/*
 * Covers time text, lenient JSON reading, the field reader and JSON output. Parsing hands back a
 * result that holds either a value or an error. GetInt, GetString and GetBool turn anything
 * unsuitable into a zero value and report nothing. Fields is lenient about absent and null members
 * too, but remembers the first wrong type, which the caller collects with Err after its reads.
 */
#include <gtest/gtest.h>

#include "core/fields.h"
#include "core/json.h"
#include "core/time.h"

namespace quorvane::core {
namespace {

TEST(Time, RFC3339FormatsAndParses) {
  // The zero time is the start of year 1, not the Unix epoch, so second 0 remains an ordinary
  // time.
  EXPECT_EQ(FormatRFC3339(ZeroTime()), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(FromUnixSeconds(0)), "1970-01-01T00:00:00Z");
  struct Case {
    const char* in;
    const char* out;  // null: must fail
  } cases[] = {
      {"2026-03-04T05:06:07Z", "2026-03-04T05:06:07Z"},
      {"2026-03-04T05:06:07.500Z", "2026-03-04T05:06:07.5Z"},
      {"2026-03-04T05:06:07.123456789Z", "2026-03-04T05:06:07.123456Z"},
      {"2026-03-04T08:06:07+03:00", "2026-03-04T05:06:07Z"},
      {"2026-03-04T00:30:00-01:00", "2026-03-04T01:30:00Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"2026-02-30T00:00:00Z", nullptr},
      {"2026-03-04 05:06", nullptr},
      {"2026-03-04T05:06:07", nullptr},
      {"", nullptr},
      {"2026-03-04T05:06:07Zjunk", nullptr},
  };
  // Accepted times come out in UTC, so 08:06:07+03:00 becomes 05:06:07Z. Fractions are cut to
  // microseconds and lose trailing zeros: .123456789 gives .123456 and .500 gives .5. A missing
  // zone, trailing text or 30 February is refused.
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    if (!c.out) {
      EXPECT_FALSE(t.ok()) << c.in;
      continue;
    }
    ASSERT_TRUE(t.ok()) << c.in;
    EXPECT_EQ(FormatRFC3339(*t), c.out) << c.in;
  }
  EXPECT_TRUE(IsZero(*ParseRFC3339("0001-01-01T00:00:00Z")));
}

TEST(Json, FlexIntReadsTheNumberFormsSitesSend) {
  // Whole numbers count in any spelling, including 1234.0 and a text with spaces around it. A
  // number too large for an integer, such as 1e300, reads as 0.
  auto j = *ParseJSON(R"({"a":1234,"b":"1234","c":1234.0,"d":null,"e":"x","f":true,"g":" 7 ","h":1e300,"i":-5})");
  EXPECT_EQ(GetInt(j, "a"), 1234);
  EXPECT_EQ(GetInt(j, "b"), 1234);
  EXPECT_EQ(GetInt(j, "c"), 1234);
  EXPECT_EQ(GetInt(j, "d"), 0);
  EXPECT_EQ(GetInt(j, "e"), 0);
  EXPECT_EQ(GetInt(j, "f"), 0);
  EXPECT_EQ(GetInt(j, "g"), 7);
  EXPECT_EQ(GetInt(j, "h"), 0);
  EXPECT_EQ(GetInt(j, "i"), -5);
  EXPECT_EQ(GetInt(j, "missing"), 0);
  // Readers never throw on the wrong shape.
  EXPECT_EQ(GetString(j, "a"), "");
  EXPECT_FALSE(GetBool(j, "a"));
  EXPECT_EQ(GetInt(Json::array(), "a"), 0);
}

TEST(Json, ParseErrorsAreValuesAndFindFoldMatchesAnyCase) {
  EXPECT_FALSE(ParseJSON("{").ok());
  EXPECT_FALSE(ParseJSON("").ok());
  auto err = ParseJSON("nope").error().text();
  // The JSON library's own exception prefix must not reach the error text.
  EXPECT_EQ(err.find("[json.exception"), std::string::npos) << err;

  auto j = *ParseJSON(R"({"Source":"wowi","KEY":"x","key":"exact"})");
  EXPECT_EQ(FindFold(j, "source")->get<std::string>(), "wowi");
  // An exact match wins over a fold match, even though "KEY" stands earlier in the text.
  EXPECT_EQ(FindFold(j, "key")->get<std::string>(), "exact");
  EXPECT_EQ(FindFold(j, "id"), nullptr);
}

// Hostile answers: deep nesting is refused before anything recurses over it, many keys cost
// n log n, and a stray byte that is not UTF-8 is replaced instead of failing the whole text.
TEST(Json, HostileTextsAreRefusedOrReadCheaply) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto refused = ParseJSON(deep);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("256"), std::string::npos) << refused.error().text();
  // A depth of exactly 256 is still accepted, so the limit is inclusive.
  EXPECT_TRUE(ParseJSON(std::string(256, '[') + std::string(256, ']')).ok());
  // Brackets inside texts are not nesting.
  EXPECT_TRUE(ParseJSON("[\"" + std::string(1000, '[') + "\"]").ok());
  // In the first text the escaped backslash leaves the next quote to close it. In the second the
  // escaped quote does not close it, so the four brackets are still text.
  EXPECT_TRUE(ParseJSON(R"(["\\", "\"[[[["])").ok());

  std::string many = "{";
  for (int i = 0; i < 200000; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  many += "}";
  auto wide = ParseJSON(many);
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide->size(), 200000u);
  EXPECT_EQ(GetInt(*wide, "k199999"), 199999);

  // The literal is split because "A" is a hex digit and would otherwise be read as part of the
  // \xff escape.
  auto mended = ParseJSON(
      "{\"name\":\"Raid\xff"
      "Alerts\",\"id\":1}");
  ASSERT_TRUE(mended.ok()) << mended.error().text();
  EXPECT_EQ(GetString(*mended, "name"),
            "Raid\xEF\xBF\xBD"
            "Alerts");
}

// The one reader of bodies and arguments: each getter on a table of values, and the first wrong
// type kept with the reader's prefix.
TEST(Fields, ReadLenientlyAndKeepTheFirstWrongType) {
  auto obj = Value::parse(R"({"Name":"x","flag":true,"n":30,"f":30.0,"frac":2.5,"big":18446744073709551615,
    "neg":-7,"list":["a",null],"map":{"k":"v","z":null},"nothing":null})");
  Fields f(obj, "P: ");
  EXPECT_EQ(f.OptString("name"), "x");  // any letter case
  // A null member reads the same as an absent one, and neither is an error.
  EXPECT_EQ(f.OptString("nothing"), std::nullopt);
  EXPECT_EQ(f.OptString("absent"), std::nullopt);
  EXPECT_EQ(f.String("absent"), "");
  EXPECT_EQ(f.OptBool("FLAG"), true);
  EXPECT_EQ(f.OptInt("n"), 30);
  // 30.0 is taken as 30 because it has no fraction; 2.5 in the table below is an error.
  EXPECT_EQ(f.OptInt("f"), 30);
  EXPECT_EQ(f.OptInt("neg"), -7);
  // Inside a list or a map null becomes an empty text, so the number of entries is kept.
  EXPECT_EQ(f.OptStrings("list"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(f.OptStringMap("map"), (std::map<std::string, std::string>{{"k", "v"}, {"z", ""}}));
  EXPECT_FALSE(f.Err());

  struct Case {
    const char* field;
    // A plain function pointer, which lambdas without captures convert to. Getters of other types
    // are reduced to one return type: 1 for a value, nothing for a failure.
    std::optional<std::int64_t> (*read)(Fields&, const char*);
    // The message names the field as the caller asked for it: "name", although the object spells
    // it "Name".
    const char* err;
  } cases[] = {
      {"frac", [](Fields& r, const char* k) { return r.OptInt(k); },
       "P: json: cannot unmarshal number into field frac of type int"},
      {"big", [](Fields& r, const char* k) { return r.OptInt(k); },
       "P: json: cannot unmarshal number into field big of type int"},
      {"name", [](Fields& r, const char* k) { return r.OptBool(k) ? std::optional<std::int64_t>(1) : std::nullopt; },
       "P: json: cannot unmarshal string into field name of type bool"},
      {"n", [](Fields& r, const char* k) { return r.OptStrings(k) ? std::optional<std::int64_t>(1) : std::nullopt; },
       "P: json: cannot unmarshal number into field n of type []string"},
      {"list",
       [](Fields& r, const char* k) { return r.OptStringMap(k) ? std::optional<std::int64_t>(1) : std::nullopt; },
       "P: json: cannot unmarshal array into field list of type map[string]string"},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh reader, since the first error sticks.
    Fields r(obj, "P: ");
    EXPECT_EQ(c.read(r, c.field), std::nullopt) << c.field;
    (void)r.OptString("flag");  // a later wrong type does not replace the first
    EXPECT_EQ(r.Err().text(), c.err);
  }

  auto items = Value::parse(R"({"keys":["a",1]})");
  Fields r(items, "");
  // One wrong element fails the whole list, and the error then names the element type, string,
  // rather than []string.
  EXPECT_EQ(r.OptStrings("keys"), std::nullopt);
  EXPECT_EQ(r.Err().text(), "json: cannot unmarshal number into field keys of type string");

  // Something that is no object: an error only when the reader names the whole.
  auto arr = Value::parse("[1]");
  EXPECT_FALSE(Fields(arr, "").Err());
  EXPECT_EQ(Fields(arr, "P: ", "the arguments object").Err().text(),
            "P: json: cannot unmarshal array into the arguments object");
  EXPECT_EQ(Fields(arr, "").OptString("x"), std::nullopt);
}

TEST(Json, OrderedRecordsAndOmitEmpty) {
  Json j;
  // Json keeps the order of insertion, so zeta stays ahead of alpha in the output.
  j["zeta"] = 1;
  j["alpha"] = 2;
  PutOmitEmpty(j, "empty", std::string());
  PutOmitEmpty(j, "zero", 0);
  PutOmitEmpty(j, "no", false);
  PutOmitEmpty(j, "when", ZeroTime());
  PutOmitEmpty(j, "list", std::vector<std::string>{});
  PutOmitEmpty(j, "name", std::string("x"));
  // 86400 seconds is one day after the epoch, hence 2 January.
  PutOmitEmpty(j, "at", FromUnixSeconds(86400));
  EXPECT_EQ(DumpJSON(j), R"({"zeta":1,"alpha":2,"name":"x","at":"1970-01-02T00:00:00Z"})");
  // The file form is indented by two spaces and ends with a newline.
  EXPECT_EQ(DumpJSONFile(Json{{"a", 1}}), "{\n  \"a\": 1\n}\n");
}

}  // namespace
}  // namespace quorvane::core
