// Reading archives: entry names, folder names, roots, release markers and the survey of contents.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "archive/archive.h"
#include "core/strings.h"
#include "support/fake_game.h"
#include "support/flavors.h"
#include "support/zip_builder.h"

namespace quorvane::archive {
namespace {

using quorvane::testkit::BuildZip;
using quorvane::testkit::kDir;
using quorvane::testkit::kLink;
using quorvane::testkit::TOCText;
using quorvane::testkit::ZipEntry;
using Strings = std::vector<std::string>;

// Throws on a zip that does not open, so a fixture mistake is reported as such and not as a failed
// expectation about roots.
Reader Open(const std::vector<ZipEntry>& entries) {
  auto r = Reader::FromBytes(BuildZip(entries));
  if (!r) throw std::runtime_error(r.error().text());
  return std::move(r).value();
}

// Entries that are plain files with a short text each.
std::vector<ZipEntry> Files(const Strings& names) {
  // The text declares a title but no interface, so roots built from these files are never
  // Compatible; the tests using it look at names and prefixes only.
  std::vector<ZipEntry> out;
  for (const auto& n : names) out.push_back({.name = n, .data = "## Title: " + n + "\n"});
  return out;
}

// "Name@prefix" for each root, in the returned order.
Strings Shape(const std::vector<Root>& roots) {
  // Keeps the order it is given, so comparing shapes also checks how Inspect sorts.
  Strings out;
  for (const auto& r : roots) out.push_back(r.Name + "@" + r.prefix);
  return out;
}

// Backslashes become slashes first, then the name is judged part by part. "." and ".." are refused
// and not resolved, so even "Foo/.." fails though it stays inside, while "..." is an ordinary
// name. Empty parts, a leading slash and a colon anywhere are refused too. __MACOSX is refused
// only as the first part and in that exact case.
TEST(CleanName, RefusesEveryUnsafeName) {
  struct Case {
    const char* raw;
    const char* clean;  // null: refused
  } cases[] = {
      {"Foo/x.lua", "Foo/x.lua"},
      {"Foo\\sub\\x.lua", "Foo/sub/x.lua"},
      {"Foo/", "Foo/"},  // a directory keeps its slash
      {"__macosx/x", "__macosx/x"},
      {"Foo/__MACOSX/x", "Foo/__MACOSX/x"},
      {"...", "..."},
      {"", nullptr},
      {"/evil.lua", nullptr},
      {"\\evil.lua", nullptr},
      {"C:/evil.lua", nullptr},
      {"Foo/x.lua:stream", nullptr},
      {"../evil.lua", nullptr},
      {"..\\evil.lua", nullptr},
      {"Foo/../../evil.lua", nullptr},
      {"Foo/..", nullptr},
      {"./x", nullptr},
      {"Foo/./x", nullptr},
      {"Foo//x.lua", nullptr},
      {"Foo//", nullptr},
      {"/", nullptr},
      {"__MACOSX/Foo/._Foo.toc", nullptr},
  };
  for (const auto& c : cases) {
    auto [clean, ok] = detail::cleanName(c.raw);
    EXPECT_EQ(ok, c.clean != nullptr) << c.raw;
    // A refused name has a null expectation, so there is no text to compare.
    if (c.clean) {
      EXPECT_EQ(clean, c.clean) << c.raw;
    }
  }
}

// The length limit lies between 100 and 101 letters. The Blizzard_ prefix is matched in any case
// but only at the start and with its underscore, so "Blizzard" and "MyBlizzard_Stuff" pass. A
// trailing dot or space, control characters and invisible characters are refused, while Cyrillic
// letters and a stray 0xFF byte are accepted.
TEST(SafeFolderName, AcceptsOnlyNamesTheGameAndWindowsTake) {
  struct Case {
    // A std::string, not a char pointer, because one name has a NUL in the middle and would be cut
    // to "a" otherwise.
    std::string name;
    bool ok;
  } cases[] = {
      {"Foo", true},
      {"Foo-Bar_1.2 (beta)", true},
      {"Аддон", true},
      {"Foo\xff", true},  // undecodable bytes pass
      {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"Foo.", false},
      {"Foo ", false},
      {"a|b", false},
      {"a<b", false},
      {"a>b", false},
      {"a:b", false},
      {"a\"b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a?b", false},
      {"a*b", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"Blizzard_Stuff", false},
      {"BLIZZARD_stuff", false},
      {"Blizzard", true},
      {"MyBlizzard_Stuff", true},
      {"RaidAlerts-Core\u200B", false},  // a zero-width space makes a look-alike
      {"Raid\u200DAlerts", false},
      {"\uFEFFRaidAlerts", false},
      {"Raid\u00ADAlerts", false},
      {"Raid\u202EAlerts", false},
  };
  // Quoted in the message because some of the names are empty or hold characters that do not show.
  for (const auto& c : cases) EXPECT_EQ(SafeFolderName(c.name), c.ok) << core::Quote(c.name);
}

TEST(Inspect, FindsRootsAtTheSmallestDepth) {
  struct Case {
    const char* what;
    Strings entries;
    // Two folders whose names differ only in case give one root. Sorting ignores case as well: A,
    // b, C, where a byte comparison would put b last.
    Strings roots;  // "Name@prefix", sorted
  } cases[] = {
      {"embedded library", {"Foo/Foo.toc", "Foo/Libs/LibStub/LibStub.toc", "Foo/core.lua"}, {"Foo@Foo/"}},
      {"source archive", {"foo-main/Foo.toc", "foo-main/Foo.lua"}, {"Foo@foo-main/"}},
      {"top of the archive", {"Foo.toc", "Foo_Vanilla.toc", "core.lua"}, {"Foo@"}},
      {"pack of two", {"Pack/readme.txt", "Pack/B/B.toc", "Pack/A/A.toc"}, {"A@Pack/A/", "B@Pack/B/"}},
      {"most shared base", {"Dir/Bar.toc", "Dir/Foo.toc", "Dir/Foo_Mainline.toc"}, {"Foo@Dir/"}},
      {"shorter base on a tie", {"Dir/FooBar.toc", "Dir/Foo.toc"}, {"Foo@Dir/"}},
      {"own name wins over counts", {"Foo/Bar.toc", "Foo/Bar_Mainline.toc", "Foo/foo_Vanilla.toc"}, {"Foo@Foo/"}},
      {"same name ignoring case", {"Foo/Foo.toc", "foo/foo.toc"}, {"Foo@Foo/"}},
      {"sorted ignoring case", {"b/b.toc", "C/C.toc", "A/A.toc"}, {"A@A/", "b@b/", "C@C/"}},
      {"no .toc at all", {"Foo/core.lua", "readme.txt"}, {}},
      {"not a .toc file", {"Foo/.toc", "Foo/Foo.toc.bak", "Foo/x.lua"}, {}},
      {"unsafe names ignored",
       {"../evil/evil.toc", "C:/x/x.toc", "/abs/abs.toc", "__MACOSX/Foo/._Foo.toc", "Foo//Foo.toc", "Good/Good.toc"},
       {"Good@Good/"}},
      {"directory entries do not count", {"Dir.toc/", "Foo/Foo.toc"}, {"Foo@Foo/"}},
  };
  for (const auto& c : cases) {
    Reader r = Open(Files(c.entries));
    auto roots = Inspect(r, testkit::FlavorByID("retail"));
    // Finding no .toc is a success with an empty list, not an error.
    ASSERT_TRUE(roots.ok()) << c.what << ": " << roots.error().text();
    EXPECT_EQ(Shape(*roots), c.roots) << c.what;
  }
}

TEST(Inspect, LinkEntriesMakeNoRoot) {
  // A link would never be written, so the folder would arrive without its .toc file.
  Reader r = Open({{.name = "Evil/Evil.toc", .data = "/etc/passwd", .mode = kLink},
                   {.name = "Dir/Dir.toc", .data = "## Title: x\n", .mode = kDir}});
  auto roots = Inspect(r, testkit::FlavorByID("retail"));
  ASSERT_TRUE(roots.ok());
  EXPECT_TRUE(roots->empty());
}

// The name checked is the one the root would get, which may come from the .toc and not from its
// folder: x/Blizzard_Stuff.toc is refused although x is fine. Only the last ".toc" is cut, so
// "Foo..toc" yields "Foo.". One bad root refuses the whole archive, even beside Good/Good.toc.
TEST(Inspect, RefusesFolderNamesTheGameWouldNotTake) {
  struct Case {
    Strings entries;
    const char* error;
  } cases[] = {
      {{"Blizzard_Stuff/Blizzard_Stuff.toc"}, "недопустимое имя папки аддона в архиве: \"Blizzard_Stuff\""},
      {{"x/Blizzard_Stuff.toc"}, "недопустимое имя папки аддона в архиве: \"Blizzard_Stuff\""},
      {{"Foo./Foo..toc"}, "недопустимое имя папки аддона в архиве: \"Foo.\""},
      {{"a|b/a|b.toc"}, "недопустимое имя папки аддона в архиве: \"a|b\""},
      {{"x/a\tb.toc"}, "недопустимое имя папки аддона в архиве: \"a\\tb\""},
      {{"Good/Good.toc", "Bad /Bad .toc"}, "недопустимое имя папки аддона в архиве: \"Bad \""},
  };
  for (const auto& c : cases) {
    Reader r = Open(Files(c.entries));
    auto roots = Inspect(r, testkit::FlavorByID("retail"));
    ASSERT_FALSE(roots.ok()) << c.entries.back();
    EXPECT_EQ(roots.error().text(), c.error);
  }
}

// Retail reads Foo_Mainline.toc. The other two flavors read the plain Foo.toc, whose interface
// 11507 suits classic_era but not mists. The title and interfaces reported come from the file that
// was read, also when it does not fit.
TEST(Inspect, JudgesEachRootByTheFileItsFlavorReads) {
  Reader r = Open({
      {.name = "Foo/Foo.toc", .data = TOCText({.title = "Foo Classic", .interface = "11507", .version = "2.0"})},
      {.name = "Foo/Foo_Mainline.toc",
       .data = TOCText({.title = "Foo", .interface = "110005, 110007", .version = "2.0"})},
      {.name = "Bar/Bar.toc", .data = "## Title: Bar\n"},
  });
  struct Case {
    const char* flavor;
    bool foo_ok;
    const char* title;
    std::vector<std::int64_t> interfaces;
  } cases[] = {
      {"retail", true, "Foo", {110005, 110007}},
      {"classic_era", true, "Foo Classic", {11507}},
      {"mists", false, "Foo Classic", {11507}},
  };
  for (const auto& c : cases) {
    auto roots = Inspect(r, testkit::FlavorByID(c.flavor));
    ASSERT_TRUE(roots.ok());
    // Roots that do not fit the flavor are still returned, only marked. Bar sorts first, which
    // fixes the indexes used below.
    ASSERT_EQ(Shape(*roots), (Strings{"Bar@Bar/", "Foo@Foo/"}));
    const Root& foo = (*roots)[1];
    EXPECT_EQ(foo.Compatible, c.foo_ok) << c.flavor;
    EXPECT_EQ(foo.Title, c.title) << c.flavor;
    EXPECT_EQ(foo.Version, "2.0");
    EXPECT_EQ(foo.Interfaces, c.interfaces) << c.flavor;
    EXPECT_FALSE((*roots)[0].Compatible);  // declares no interface
  }
}

TEST(Inspect, ReadsOnlyTheFirstMebibyteOfATocFile) {
  // This comment line alone is longer than kMaxTOCBytes, so whatever follows it lies beyond the
  // part that is read. Near declares its interface before the padding, Far after it.
  std::string padding = "# " + std::string(kMaxTOCBytes, 'x') + "\n";
  Reader r = Open({{.name = "Near/Near.toc", .data = "## Interface: 110005\n" + padding},
                   {.name = "Far/Far.toc", .data = "## Title: Far\n" + padding + "## Interface: 110005\n"}});
  auto roots = Inspect(r, testkit::FlavorByID("retail"));
  ASSERT_TRUE(roots.ok());
  ASSERT_EQ(Shape(*roots), (Strings{"Far@Far/", "Near@Near/"}));
  // The file is cut, not refused: the title ahead of the padding is still found.
  EXPECT_EQ((*roots)[0].Title, "Far");
  EXPECT_TRUE((*roots)[0].Interfaces.empty());
  EXPECT_FALSE((*roots)[0].Compatible);
  EXPECT_TRUE((*roots)[1].Compatible);
}

TEST(Inspect, CountsEveryEntryAgainstTheLimit) {
  // Builds exactly n entries: the folder, its .toc and empty filler files. Each filler is named
  // after the current count, starting with Foo/2, so no name repeats.
  auto archive = [](std::size_t n) {
    std::vector<ZipEntry> entries;
    entries.reserve(n);
    entries.push_back({.name = "Foo/", .mode = kDir, .store = true});  // directories count too
    entries.push_back({.name = "Foo/Foo.toc", .data = "## Interface: 110005\n", .store = true});
    while (entries.size() < n) entries.push_back({.name = "Foo/" + std::to_string(entries.size()), .store = true});
    return entries;
  };
  Reader exact = Open(archive(kMaxEntries));
  auto roots = Inspect(exact, testkit::FlavorByID("retail"));
  ASSERT_TRUE(roots.ok()) << roots.error().text();
  EXPECT_EQ(Shape(*roots), (Strings{"Foo@Foo/"}));

  Reader over = Open(archive(kMaxEntries + 1));
  // A single entry above kMaxEntries refuses the archive, and the message gives the real count:
  // 200000 + 1.
  roots = Inspect(over, testkit::FlavorByID("retail"));
  ASSERT_FALSE(roots.ok());
  EXPECT_EQ(roots.error().text(), "в архиве слишком много файлов (200001)");
}

// Which marker is looked for depends on the file: @project-version@ in .toc files, @localization(
// in files whose path marks them as locale files, in any case (Localization.LUA). Neither is
// reported from core.lua. An empty result means that no marker was found.
TEST(Unpackaged, FindsMarkersLeftInRootFiles) {
  // "@localization(" is 14 bytes, so dropping 14 spaces and appending it fills the scan limit
  // exactly, with the marker as the last bytes. The oversized .toc has its marker at the very
  // start and still yields nothing, so a file above the limit is passed over whole and not read in
  // part.
  const std::string big(kMaxScanBytes, ' ');
  struct Case {
    const char* what;
    std::vector<ZipEntry> extra;
    const char* marker;
  } cases[] = {
      {"packaged", {{.name = "Foo/Locales/enUS.lua", .data = "L[\"x\"] = true"}}, ""},
      {"version in the .toc",
       {{.name = "Foo/Foo_Mainline.toc", .data = "## Version: @project-version@\n"}},
       "@project-version@"},
      {"locale file",
       {{.name = "Foo/Locales/enUS.lua", .data = "--@localization(locale=\"enUS\")@"}},
       "@localization(\u2026)@"},
      {"localization file", {{.name = "Foo/Localization.LUA", .data = "@localization("}}, "@localization(\u2026)@"},
      {"locale marker in a code file", {{.name = "Foo/core.lua", .data = "@localization("}}, ""},
      {"version marker in a code file", {{.name = "Foo/core.lua", .data = "@project-version@"}}, ""},
      {".toc outside every root", {{.name = "Other/Other.toc", .data = "@project-version@"}}, ""},
      {".toc with an unsafe name", {{.name = "Foo/../Foo/x.toc", .data = "@project-version@"}}, ""},
      {"marker at the end of exactly 8 MiB",
       {{.name = "Foo/Locales/ruRU.lua", .data = big.substr(14) + "@localization("}},
       "@localization(\u2026)@"},
      {".toc larger than 8 MiB", {{.name = "Foo/Foo_Vanilla.toc", .data = "@project-version@" + big}}, ""},
  };
  for (const auto& c : cases) {
    std::vector<ZipEntry> entries = {{.name = "Foo/Foo.toc", .data = "## Version: 1.0\n"}};
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    Reader r = Open(entries);
    // Written by hand because Inspect would also turn Other/Other.toc, at the same depth, into a
    // root, and the case needs it to lie outside.
    std::vector<Root> roots = {{.Name = "Foo", .prefix = "Foo/"}};
    EXPECT_EQ(Unpackaged(r, roots), c.marker) << c.what;
  }
  // Counted in bytes: 14 for "@localization(", 3 for the ellipsis in UTF-8 and 2 for ")@".
  EXPECT_EQ(std::string("@localization(\u2026)@").size(), 19u);
}

TEST(Survey, CountsWhatWouldBeInstalledAndWhatNot) {
  std::vector<ZipEntry> entries = {
      {.name = "Pack/", .mode = kDir},
      {.name = "Pack/Foo/", .mode = kDir},
      {.name = "Pack/Foo/Foo.toc", .data = "## Interface: 110005\n"},
      {.name = "Pack/Foo/core.lua", .data = std::string(1000, 'x')},
      {.name = "Pack/Foo/tools/setup.EXE", .data = "MZ"},
      {.name = "Pack/Foo/run.Ps1", .data = "x"},
      {.name = "Pack/Foo/Libs/lib.js", .data = "x"},
      {.name = "Pack/Foo/notes.txt.", .data = "x"},  // extension "."
      {.name = "Pack/Foo/.git/config", .data = "[core]"},
      {.name = "Pack/Foo/.github/workflows/x.yml", .data = "on: push"},
      {.name = "Pack/Foo/link.lua", .data = "/etc/passwd", .mode = kLink},
      {.name = "Pack/Foo/sub/", .mode = kDir},
      {.name = "Pack/Foo/../../evil.exe", .data = "MZ"},
      {.name = "__MACOSX/Pack/Foo/._Foo.toc", .data = "x"},
      {.name = "Pack/Bar/Bar.toc", .data = "## Interface: 110005\n"},
  };
  // Nine files outside both roots, one more than the number of names that Survey lists.
  for (int i = 1; i <= 9; ++i) entries.push_back({.name = "Pack/extra" + std::to_string(i) + ".txt", .data = "x"});
  Reader r = Open(entries);
  auto roots = Inspect(r, testkit::FlavorByID("retail"));
  ASSERT_TRUE(roots.ok());
  ASSERT_EQ(Shape(*roots), (Strings{"Bar@Pack/Bar/", "Foo@Pack/Foo/"}));

  Contents c = Survey(r, *roots);
  // Five files besides Foo.toc and Bar.toc. Directories, links, .git and .github content, __MACOSX
  // and unsafe names are in neither Files nor Skipped.
  EXPECT_EQ(c.Files, 7);
  // Each .toc line is 21 bytes with its newline; the total is 1047, as in the JSON below.
  EXPECT_EQ(c.Size, 21 + 1000 + 2 + 1 + 1 + 1 + 21);
  EXPECT_EQ(c.Skipped, 9);
  // The list stops at eight names while Skipped goes on counting to nine.
  EXPECT_EQ(c.SkippedNames, (Strings{"Pack/extra1.txt", "Pack/extra2.txt", "Pack/extra3.txt", "Pack/extra4.txt",
                                     "Pack/extra5.txt", "Pack/extra6.txt", "Pack/extra7.txt", "Pack/extra8.txt"}));
  // Paths start at the root's name, without Pack/, and keep the archive's order. Extensions match
  // in any case, and the trailing dot of "notes.txt." does not make it risky.
  EXPECT_EQ(c.Risky, (Strings{"Foo/tools/setup.EXE", "Foo/run.Ps1", "Foo/Libs/lib.js"}));

  nlohmann::ordered_json j = c;
  // Parsing and dumping the expected text removes its line breaks, while ordered_json keeps the
  // key order, so the order of the fields is checked too.
  EXPECT_EQ(j.dump(), nlohmann::ordered_json::parse(R"({"files":7,"size":1047,"skipped":9,
    "skippedNames":["Pack/extra1.txt","Pack/extra2.txt","Pack/extra3.txt","Pack/extra4.txt","Pack/extra5.txt",
    "Pack/extra6.txt","Pack/extra7.txt","Pack/extra8.txt"],
    "risky":["Foo/tools/setup.EXE","Foo/run.Ps1","Foo/Libs/lib.js"]})")
                          .dump());
  // Empty name lists are left out altogether, unlike a root's empty interfaces, which are written
  // as null.
  EXPECT_EQ(nlohmann::ordered_json(Contents{}).dump(), R"({"files":0,"size":0,"skipped":0})");
}

TEST(Survey, RootJSONHidesThePrefixAndWritesNoInterfacesAsNull) {
  nlohmann::ordered_json a = Root{
      .Name = "Foo", .Compatible = true, .Title = "T", .Version = "1", .Interfaces = {110005, 110007}, .prefix = "x/"};
  EXPECT_EQ(a.dump(), R"({"name":"Foo","compatible":true,"title":"T","version":"1","interfaces":[110005,110007]})");
  nlohmann::ordered_json b = Root{.Name = "Bar"};
  EXPECT_EQ(b.dump(), R"({"name":"Bar","compatible":false,"title":"","version":"","interfaces":null})");
}

// The entries differ in what decides their kind: "d/" has mode 0 and is a directory by its
// trailing slash, while "l" is a link by its mode alone.
TEST(Reader, ReadsEntryModesAndTimes) {
  Reader r = Open({{.name = "a.lua", .data = "x", .mode = S_IFREG | 0600, .mtime = 1700000000},
                   {.name = "d/", .mode = 0},
                   {.name = "l", .data = "a.lua", .mode = kLink, .mtime = 1700000000, .exttime = 1700000001}});
  const auto& e = r.Entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].Name, "a.lua");
  EXPECT_EQ(e[0].Size, 1u);
  EXPECT_FALSE(e[0].IsDir());
  EXPECT_EQ(core::UnixSeconds(e[0].Modified), 1700000000);
  EXPECT_TRUE(e[1].IsDir());  // by its name
  EXPECT_TRUE(e[2].IsSymlink());
  EXPECT_EQ(core::UnixSeconds(e[2].Modified), 1700000001);  // the extended field wins over DOS time

  // Begins with the signature of a zip's local file header but has no central directory, so
  // looking at the first bytes alone would not be enough to refuse it.
  auto bad = Reader::FromBytes("PK\x03\x04 not really a zip");
  EXPECT_FALSE(bad.ok());
}

}  // namespace
}  // namespace quorvane::archive
