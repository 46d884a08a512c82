/*
 * Tests the way from a folder's .toc files to the one description a flavor uses. File names are
 * split into base and suffix, PickTOC chooses among those that belong to the folder, and ParseTOC
 * reads the header lines, cleaning escapes and taking a repository name from links. A flavored
 * file is then filled up from the plain one. Except for one fixture, the texts are given in the
 * tests, and an in-memory reader records which files were asked for and in what order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>

#include "core/endpoints.h"
#include "core/files.h"
#include "support/flavors.h"
#include "wow/toc.h"

namespace quorvane::wow {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Ints = std::vector<std::int64_t>;

TEST(ParseTOC, ReadsTheHeaderOfARealFile) {
  auto data = core::ReadFile(fs::path(QUORVANE_FIXTURES) / "wow/bom_crlf.toc");
  ASSERT_TRUE(data.ok());
  TOC t = ParseTOC(*data);
  // ParseTOC gets only the text, so it cannot know the file's name; the results of PickTOC below
  // do carry it.
  EXPECT_EQ(t.File, "");
  EXPECT_EQ(t.Title, "My Addon");  // texture escape removed; the German title ignored
  EXPECT_EQ(t.Notes, "Sorts bags and |pipes|");
  EXPECT_EQ(t.Author, "Someone");    // "###" counts too
  EXPECT_EQ(t.Version, "1.2 beta");  // the placeholder and the empty value change nothing
  EXPECT_EQ(t.Interfaces, (Ints{110005, 110007, 50500}));
  // Dependencies keep their order and are not made unique, so LibStub stays in twice.
  EXPECT_EQ(t.Deps, (Strings{"LibStub", "Ace3", "LibStub", "Core"}));
  EXPECT_EQ(t.CurseID, "12345");
  EXPECT_EQ(t.WagoID, "aBcD1234");
  EXPECT_EQ(t.WoWIID, "9876");
  EXPECT_EQ(t.TukuiID, "42");
  EXPECT_EQ(t.Website, "https://github.com/Owner/Repo.git");
  EXPECT_EQ(t.GitHub, "owner/repo");  // the later "Owner/Other" has no host and changes nothing
}

// Keys match in any letter case, and the value starts after the first colon, so later colons
// belong to it. An interface list is read item by item: "11.0.5", "x" and the empty item are
// dropped without losing 110005, and a number too large for 64 bits is dropped as well. Just one
// byte order mark is skipped; a second one hides the "##" behind it.
TEST(ParseTOC, LineRules) {
  struct Case {
    const char* text;
    const char* title;
    Ints interfaces;
  } cases[] = {
      {"## Title: A\n## Title: B\n", "B", {}},
      {"## Title: A\n## Title:   \n", "A", {}},  // an empty value keeps the earlier one
      {"## Title A\n", "", {}},                  // no colon
      {"  \t## Title: Indented\t\r\n", "Indented", {}},
      {"# Title: comment\n#Title: also\n", "", {}},
      {"## TITLE: Upper: with colon\n", "Upper: with colon", {}},
      {"## Interface: 11.0.5, x, , 110005 ,-1,+2\n", "", {110005, -1, 2}},
      {"## Interface: 99999999999999999999\n", "", {}},
      {"\xEF\xBB\xBF## Title: BOM\n", "BOM", {}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF## Title: two BOMs\n", "", {}},
      {"## Title: no line end", "no line end", {}},
      {"## Title: |cFF00FF00Green|r ||", "Green |", {}},
  };
  // Both fields are checked for every text, so a title line must not yield interfaces, nor the
  // other way round.
  for (const auto& c : cases) {
    TOC t = ParseTOC(c.text);
    EXPECT_EQ(t.Title, c.title) << c.text;
    EXPECT_EQ(t.Interfaces, c.interfaces) << c.text;
  }
  // A packager placeholder anywhere in the value leaves Version empty.
  EXPECT_EQ(ParseTOC("## Version: v@project-version@-beta\n").Version, "");
  // Huge lines and binary garbage are read without trouble.
  std::string huge = "## Notes: " + std::string(2 << 20, 'x') + "\n## Title: After\n";
  TOC big = ParseTOC(huge);
  // The title after the long line shows that reading goes on at the next line, and the size shows
  // that the 2 MiB value is not cut.
  EXPECT_EQ(big.Title, "After");
  EXPECT_EQ(big.Notes.size(), 2u << 20);
  // The fixed seed gives the same 65536 bytes on every run, so a failure can be repeated. Nothing
  // is expected of the result, only that parsing ends.
  std::mt19937 rng(3);
  std::string noise(1 << 16, '\0');
  for (auto& ch : noise) ch = static_cast<char>(rng());
  (void)ParseTOC(noise);
}

// Texture and atlas escapes go together with their content, while colour codes go and leave their
// text. A colour takes exactly eight hex digits: in "|cffff0000beta|r" the letters "be" are hex
// digits too, yet they stay. With only seven digits, or without a closing mark for a texture, the
// text is left as it is.
TEST(ParseTOC, StripEscapes) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"|TInterface\\Icons\\Bag:16:16|t My Addon", "My Addon"},
      {"|tlower texture|T Mixed", "Mixed"},
      {"|A:atlas-name:16:16|a Atlas", "Atlas"},
      {"1.2 |cffff0000beta|r", "1.2 beta"},
      {"|CFFAABBCCloud|R", "loud"},
      {"|cnRED_FONT_COLOR:red|r text", "red text"},
      {"|cff12345 short hex", "|cff12345 short hex"},
      {"a || b", "a | b"},
      {"  plain  ", "plain"},
      {"|T unclosed", "|T unclosed"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StripEscapes(c.in), c.want) << c.in;
}

// The host may stand anywhere in the text and in any letter case, followed by a slash or a colon.
// A mention without a repository is passed over and the search goes on, which is how "a_b/c-d" is
// found. The ending ".git" is cut only in small letters and only if a name remains, so "x.GIT"
// becomes "x.git" and ".git" stays whole.
TEST(ParseTOC, GitHubRepo) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://github.com/Owner/Repo", "owner/repo"},
      {"https://GitHub.com/Owner/Repo.git", "owner/repo"},
      {"git@github.com:Some-Org/my.addon.git", "some-org/my.addon"},
      {"https://github.com/owner/repo/releases/latest", "owner/repo"},
      {"see https://github.com/owner and github.com/a_b/c-d?tab=readme", "a_b/c-d"},
      {"https://github.com/owner/.git", "owner/.git"},
      {"https://github.com/owner/x.GIT", "owner/x.git"},
      {"https://github.com/owner/", ""},
      {"Owner/Repo", ""},
      {"https://gitlab.com/owner/repo", ""},
      {"github.com", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GitHubRepo(c.in), c.want) << c.in;

  // The host is a setting.
  core::Endpoints saved = core::GetEndpoints();
  core::Endpoints e = saved;
  e.GitHubWeb = "https://git.example.test";
  core::SetEndpoints(e);
  EXPECT_EQ(GitHubRepo("https://git.example.test/Owner/Repo"), "owner/repo");
  EXPECT_EQ(GitHubRepo("https://github.com/Owner/Repo"), "");
  // The endpoints are shared by the whole process, so the saved ones must be put back for later
  // tests. The checks above do not end the test when they fail, so this line is still reached.
  core::SetEndpoints(saved);
}

// Only a known flavor name after "_" or "-" is split off, and only if something is left before it.
// That is why Foo_Bar and _Classic stay whole. An empty suffix with ok set means a plain file; ok
// is false when the name is no .toc name or has nothing before the extension.
TEST(TOCNames, SplitAndMatch) {
  struct Split {
    const char* name;
    TOCName want;
  } splits[] = {
      {"Foo_Mainline.toc", {"Foo", "Mainline", true}},
      {"Foo-Classic.TOC", {"Foo", "Classic", true}},
      {"Foo_wotlkc.toc", {"Foo", "wotlkc", true}},
      {"Foo.toc", {"Foo", "", true}},
      {"Foo_Bar.toc", {"Foo_Bar", "", true}},
      {"Foo_Mainline_Extra.toc", {"Foo_Mainline_Extra", "", true}},
      {"_Classic.toc", {"_Classic", "", true}},
      {"A_Classic.toc", {"A", "Classic", true}},
      {"x.toc", {"x", "", true}},
      {".toc", {"", "", false}},
      {"Foo.toc.bak", {"", "", false}},
      {"Foo.txt", {"", "", false}},
  };
  for (const auto& s : splits) {
    TOCName n = SplitTOCName(s.name);
    EXPECT_EQ(n.base, s.want.base) << s.name;
    EXPECT_EQ(n.suffix, s.want.suffix) << s.name;
    EXPECT_EQ(n.ok, s.want.ok) << s.name;
  }
  // TOCFor compares the whole name with the folder before it looks at suffixes. Otherwise
  // Foo_Classic.toc in the folder Foo_Classic would be split into Foo and Classic and no longer
  // match.
  struct For {
    const char* folder;
    const char* file;
    const char* suffix;
    bool ok;
  } fors[] = {
      {"Foo", "Foo.toc", "", true},
      {"Foo", "foo.TOC", "", true},
      {"Foo", "Foo_Mainline.toc", "Mainline", true},
      {"Foo", "FOO-bcc.toc", "bcc", true},
      {"Foo_Classic", "Foo_Classic.toc", "", true},  // the folder's own name comes first
      {"Foo", "Bar.toc", "", false},
      {"Foo", "Foo_Bar.toc", "", false},
      {"Foo", "Foo.lua", "", false},
  };
  for (const auto& f : fors) {
    TOCMatch m = TOCFor(f.folder, f.file);
    EXPECT_EQ(m.suffix, f.suffix) << f.folder << " " << f.file;
    EXPECT_EQ(m.ok, f.ok) << f.folder << " " << f.file;
  }
  for (const char* s : {"Mainline", "Classic", "Vanilla", "BCC", "TBC", "Wrath", "WOTLKC", "Cata", "Mists", "Camelot",
                        "Forever", "Titan", "mainline"}) {
    // The list is wider than the suffixes in the table of flavors: Wrath, WOTLKC, Cata and Titan
    // are recognised although no row there uses them.
    EXPECT_TRUE(detail::isFlavorSuffix(s)) << s;
  }
  EXPECT_FALSE(detail::isFlavorSuffix("Retail"));
  EXPECT_FALSE(detail::isFlavorSuffix(""));
}

// A reader over files in memory that records what was read.
struct Files {
  // A map keeps its keys sorted, so Names() returns them in byte order, and the tests below rely
  // on that.
  std::map<std::string, std::string> content;
  // Mutable because Reader() is const and its function still records each call.
  mutable Strings reads;
  TOCReader Reader() const {
    // The function keeps a pointer to this object, so the object must outlive every use of the
    // reader.
    return [this](const std::string& name) -> core::Result<std::string> {
      // Recorded before the lookup, so a failed read is noted as well.
      reads.push_back(name);
      auto it = content.find(name);
      if (it == content.end()) return core::Error::New("no such file");
      return it->second;
    };
  }
  Strings Names() const {
    Strings n;
    for (const auto& [k, v] : content) n.push_back(k);
    return n;
  }
};

TEST(PickTOC, ChoosesTheFileAFlavorReads) {
  Files foo{.content = {{"Foo.toc",
                         "## Interface: 110005\n## Title: Foo\n## Version: 2.0\n## X-Wago-ID: w1\n"
                         "## Dependencies: LibA\n"},
                        {"Foo_Mainline.toc", "## Interface: 100207\n## Notes: mainline notes\n"},
                        {"Foo_Vanilla.toc", "## Interface: 11504\n## Dependencies: LibB\n"}},
            .reads = {}};
  // Retail reads its flavored file, filled from the plain one; its interfaces are not consulted.
  PickedTOC r = PickTOC("Foo", foo.Names(), foo.Reader(), testkit::FlavorByID("retail"));
  ASSERT_TRUE(r.toc);
  EXPECT_TRUE(r.compatible);
  EXPECT_EQ(r.toc->File, "Foo_Mainline.toc");
  EXPECT_EQ(r.toc->Title, "Foo");
  EXPECT_EQ(r.toc->Version, "2.0");
  EXPECT_EQ(r.toc->Notes, "mainline notes");
  EXPECT_EQ(r.toc->WagoID, "w1");
  EXPECT_EQ(r.toc->Interfaces, Ints{100207});
  // The mainline file names no dependencies, so the list comes from the plain file.
  // Foo_Vanilla.toc's LibB must not appear.
  EXPECT_EQ(r.toc->Deps, Strings{"LibA"});
  // The flavored file is read first, then the plain one to fill its gaps, and the file of the
  // other flavor is not opened.
  EXPECT_EQ(foo.reads, (Strings{"Foo_Mainline.toc", "Foo.toc"}));

  // Classic Era reads Foo_Vanilla.toc (its own deps stay).
  r = PickTOC("Foo", foo.Names(), foo.Reader(), testkit::FlavorByID("classic_era"));
  EXPECT_EQ(r.toc->File, "Foo_Vanilla.toc");
  EXPECT_EQ(r.toc->Deps, Strings{"LibB"});

  // Mists has no file of its own: the plain file, judged by its interface.
  r = PickTOC("Foo", foo.Names(), foo.Reader(), testkit::FlavorByID("mists"));
  EXPECT_EQ(r.toc->File, "Foo.toc");
  EXPECT_FALSE(r.compatible);
  // One fitting number is enough: 50500 is the lowest that mists accepts, and the 110005 beside it
  // does no harm.
  foo.content["Foo.toc"] = "## Interface: 110005, 50500\n";
  EXPECT_TRUE(PickTOC("Foo", foo.Names(), foo.Reader(), testkit::FlavorByID("mists")).compatible);

  // The first flavored file in the given order wins, and no other file is read.
  Files tbc{.content = {{"Foo.toc", ""},
                        {"Foo_BCC.toc", "## Title: bcc\n"},
                        {"Foo_Classic.toc", ""},
                        {"Foo_TBC.toc", ""},
                        {"Foo_Mainline.toc", ""}},
            .reads = {}};
  r = PickTOC("Foo", tbc.Names(), tbc.Reader(), testkit::FlavorByID("tbc"));
  // The order of the names decides, not that of the flavor's suffixes: the tbc row lists TBC
  // before BCC, but Foo_BCC.toc comes first among the names.
  EXPECT_EQ(r.toc->File, "Foo_BCC.toc");
  EXPECT_EQ(tbc.reads, (Strings{"Foo_BCC.toc", "Foo.toc"}));

  // An unreadable flavored file counts as missing.
  Files broken{.content = {{"Foo.toc", "## Interface: 110005\n"}}, .reads = {}};
  // The names are written out here because the reader has no Foo_Mainline.toc: it is listed but
  // fails to open. The plain file then takes over and is judged by its interface number.
  r = PickTOC("Foo", {"Foo.toc", "Foo_Mainline.toc"}, broken.Reader(), testkit::FlavorByID("retail"));
  EXPECT_EQ(r.toc->File, "Foo.toc");
  EXPECT_TRUE(r.compatible);

  // Only files of other folders or flavors: nothing.
  Files none{.content = {{"Bar.toc", ""}, {"Foo_Mainline.toc", ""}}, .reads = {}};
  r = PickTOC("Foo", none.Names(), none.Reader(), testkit::FlavorByID("classic_era"));
  EXPECT_FALSE(r.toc);
  EXPECT_FALSE(r.compatible);
  // Names alone rule out both files, so nothing is read.
  EXPECT_TRUE(none.reads.empty());
}

TEST(PickTOC, MergeFillsOnlyEmptyFields) {
  // The fields set here are those that must survive the merge. Designated initializers have to
  // follow the order in which TOC declares its members.
  TOC flavored{.File = "F_Mainline.toc", .Title = "F", .Interfaces = {110005}, .GitHub = "a/b"};
  TOC plain{.File = "F.toc",
            .Title = "Plain",
            .Version = "1",
            .Author = "Au",
            .Notes = "N",
            .Interfaces = {11504},
            .Deps = {"D"},
            .CurseID = "1",
            .WagoID = "2",
            .WoWIID = "3",
            .TukuiID = "4",
            .GitHub = "c/d",
            .Website = "https://w.test"};
  detail::mergeTOC(flavored, plain);
  EXPECT_EQ(flavored.File, "F_Mainline.toc");
  EXPECT_EQ(flavored.Title, "F");
  EXPECT_EQ(flavored.GitHub, "a/b");
  // Lists are filled as a whole or not at all, so 11504 is not added to a list that already has an
  // entry.
  EXPECT_EQ(flavored.Interfaces, Ints{110005});
  EXPECT_EQ(flavored.Version, "1");
  EXPECT_EQ(flavored.Author, "Au");
  EXPECT_EQ(flavored.Notes, "N");
  EXPECT_EQ(flavored.Deps, Strings{"D"});
  // Joining the four ids checks them at once and would also show two of them swapped.
  EXPECT_EQ(flavored.CurseID + flavored.WagoID + flavored.WoWIID + flavored.TukuiID, "1234");
  EXPECT_EQ(flavored.Website, "https://w.test");
}

// The first seven keys are written even when empty, with null for an empty list, while an id such
// as curseId appears only when it is set.
TEST(PickTOC, JSONForm) {
  TOC t{.File = "A.toc", .Title = "A", .Interfaces = {110005}, .CurseID = "12"};
  EXPECT_EQ(nlohmann::ordered_json(t).dump(),
            R"({"file":"A.toc","title":"A","version":"","author":"","notes":"","interfaces":[110005],)"
            R"("deps":null,"curseId":"12"})");
  EXPECT_EQ(nlohmann::ordered_json(TOC{}).dump(),
            R"({"file":"","title":"","version":"","author":"","notes":"","interfaces":null,"deps":null})");
}

}  // namespace
}  // namespace quorvane::wow
