// Writing archives out: each root under its name, nothing outside, no links, bounded size, times
// kept, and nothing of a failed extraction left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "archive/archive.h"
#include "core/files.h"
#include "support/sandbox.h"
#include "support/zip_builder.h"

namespace quorvane::archive {
namespace {

namespace fs = std::filesystem;
using quorvane::testkit::BuildZip;
using quorvane::testkit::kDir;
using quorvane::testkit::kLink;
using quorvane::testkit::SetDeclaredSize;
using quorvane::testkit::ZipEntry;
using Tree = std::map<std::string, std::string>;

// Compared in full against Error::text(), so a change to the wording in the extractor has to be
// made here too. FailureLeavesTheDestinationAsItWas also uses it to show that its failure is a
// different one.
constexpr const char* kTooBig = "архив распаковывается в слишком большой объём";

// Every path under dir (links not followed): "dir", "link:<target>" or the file's content.
Tree TreeOf(const fs::path& dir) {
  // A missing dir gives the same empty Tree as an empty one. symlink_status looks at dir itself,
  // so a dangling link does not pass for a missing folder.
  Tree t;
  if (!fs::exists(fs::symlink_status(dir))) return t;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(dir).string();
    // Links have to be tested first: is_directory() follows them, so a link to a folder would
    // otherwise be listed as "dir". The iterator does not descend into linked folders by default.
    if (it->is_symlink()) {
      t[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      t[rel] = "dir";
    } else {
      t[rel] = core::ReadFile(it->path()).value();
    }
  }
  return t;
}

// Throws when the bytes do not open, so a broken fixture ends the test with the reader's own error
// text instead of going on without a Reader.
Reader FromBytes(std::string bytes) {
  auto r = Reader::FromBytes(std::move(bytes));
  if (!r) throw std::runtime_error(r.error().text());
  return std::move(r).value();
}

// Chosen by position, so reordering wow::Flavors() would silently change the flavor that every
// test here inspects with.
const wow::Flavor& Retail() { return wow::Flavors()[1]; }

// Path, Root and Write come from Sandbox. The tests make their destination folders themselves
// before extracting.
class ExtractTest : public quorvane::testkit::Sandbox {
 protected:
  // Inspects the archive and extracts its roots into a fresh folder.
  core::Error InspectAndExtract(const Reader& r, const fs::path& dest, std::uint64_t limit = kMaxExtractBytes) {
    // An Inspect failure is returned before Extract runs, so the destination has not been touched
    // at that point. A returned Error that tests false means success.
    auto roots = Inspect(r, Retail());
    if (!roots) return roots.error();
    // Roots are passed on whether or not Inspect found them Compatible, which is why a .toc
    // holding just "t" is enough in these tests.
    return Extract(r, *roots, dest, limit);
  }
};

TEST_F(ExtractTest, WritesEachRootUnderItsOwnName) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    Tree tree;
  } cases[] = {
      {"source archive",
       {{.name = "foo-main/", .mode = kDir},
        {.name = "foo-main/Foo.toc", .data = "## Title: Foo\n"},
        {.name = "foo-main/Foo.lua", .data = "print(1)"},
        {.name = "foo-main\\sub\\deep\\x.lua", .data = "x"},
        {.name = "foo-main/empty/", .mode = kDir},
        {.name = "foo-main/.git/config", .data = "[core]"},
        {.name = "foo-main/.github/workflows/x.yml", .data = "on: push"},
        {.name = "README.md", .data = "read me"}},
       {{"Foo", "dir"},
        {"Foo/Foo.toc", "## Title: Foo\n"},
        {"Foo/Foo.lua", "print(1)"},
        {"Foo/sub", "dir"},
        {"Foo/sub/deep", "dir"},
        {"Foo/sub/deep/x.lua", "x"},
        {"Foo/empty", "dir"}}},
      {"pack of two",
       {{.name = "Pack/A/A.toc", .data = "a"},
        {.name = "Pack/B/B.toc", .data = "b"},
        {.name = "Pack/A/a.lua", .data = "aa", .store = true},
        {.name = "Pack/B/Libs/L/L.toc", .data = "lib"},
        {.name = "Pack/readme.txt", .data = "skipped"}},
       {{"A", "dir"},
        {"A/A.toc", "a"},
        {"A/a.lua", "aa"},
        {"B", "dir"},
        {"B/B.toc", "b"},
        {"B/Libs", "dir"},
        {"B/Libs/L", "dir"},
        {"B/Libs/L/L.toc", "lib"}}},
      {"top of the archive",
       {{.name = "Foo.toc", .data = "t"},
        {.name = "Foo_Vanilla.toc", .data = "v"},
        {.name = "media/x.tga", .data = std::string(100000, '\x7f')},
        {.name = ".git/HEAD", .data = "ref"},
        {.name = "__MACOSX/._Foo.toc", .data = "junk"}},
       {{"Foo", "dir"},
        {"Foo/Foo.toc", "t"},
        {"Foo/Foo_Vanilla.toc", "v"},
        {"Foo/media", "dir"},
        {"Foo/media/x.tga", std::string(100000, '\x7f')}}},
  };
  // Gives each case its own zip and staging folder, so leftovers of one case cannot show up in the
  // tree of the next. It is raised only after both names have been built.
  int n = 0;
  for (const auto& c : cases) {
    const fs::path zip = Write("archive" + std::to_string(n) + ".zip", BuildZip(c.entries));
    const fs::path dest = Path("staging" + std::to_string(n++));
    fs::create_directories(dest);
    // These archives are opened from disk, so Reader::Open is covered as well; the later tests in
    // this file read from memory.
    auto r = Reader::Open(zip);
    ASSERT_TRUE(r.ok()) << r.error().text();
    core::Error err = InspectAndExtract(*r, dest);
    ASSERT_FALSE(err) << c.what << ": " << err.text();
    EXPECT_EQ(TreeOf(dest), c.tree) << c.what;
  }

  auto notZip = Reader::Open(Write("bad.zip", "just text"));
  EXPECT_FALSE(notZip.ok());
  EXPECT_FALSE(Reader::Open(Path("missing.zip")).ok());
}

TEST_F(ExtractTest, KeepsTimesButNotTheArchivesPermissions) {
  // run.sh carries two times. The extended one ends in an odd second, which DOS time cannot hold
  // with its two-second steps, so finding 1600000001 on disk proves that the extended field was
  // used.
  Reader r = FromBytes(BuildZip({
      {.name = "Foo/Foo.toc", .data = "t", .mtime = 1600000000},
      {.name = "Foo/run.sh", .data = "#!/bin/sh", .mode = S_IFREG | 06777, .mtime = 1600000000, .exttime = 1600000001},
  }));
  const fs::path dest = Path("staging");
  fs::create_directories(dest);
  ASSERT_FALSE(InspectAndExtract(r, dest));

  // umask can be read only by setting it, so the second call puts the old value back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct Case {
    const char* file;
    time_t mtime;
  } cases[] = {{"Foo/Foo.toc", 1600000000}, {"Foo/run.sh", 1600000001}};
  for (const auto& c : cases) {
    struct stat st {};
    ASSERT_EQ(::stat((dest / c.file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, c.mtime) << c.file;
    // Nothing may read the files before this check, because reading can move the access time.
    EXPECT_EQ(st.st_atim.tv_sec, c.mtime) << c.file;
    // The archive asks for setuid, setgid and full access (06777), yet the file gets 0644 less the
    // umask: 0644 with a mask of 022, 0600 with 077. The 07777 mask keeps the special bits in the
    // comparison.
    EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask) << c.file;
  }
}

TEST_F(ExtractTest, HostileArchiveWritesNothingOutsideItsFolders) {
  Write("outside/secret.txt", "secret");
  const fs::path dest = Path("staging");
  fs::create_directories(dest);
  // Taken after dest is made but before anything is extracted, so it covers the outside folder and
  // an empty staging folder.
  const Tree before = TreeOf(Root());

  // An absolute name that points into the sandbox, so a write to it would show up in the tree
  // comparison below.
  const std::string abs = Path("abs-evil.lua").string();
  Reader r = FromBytes(BuildZip({
      {.name = "Foo/Foo.toc", .data = "## Interface: 110005\n"},
      {.name = "../evil.lua", .data = "evil"},
      {.name = "../../evil.lua", .data = "evil"},
      {.name = "..\\evil.lua", .data = "evil"},
      {.name = "Foo/../../evil.lua", .data = "evil"},
      {.name = "Foo\\..\\..\\evil.lua", .data = "evil"},
      {.name = abs, .data = "evil"},
      {.name = "C:/evil.lua", .data = "evil"},
      {.name = "C:\\evil.lua", .data = "evil"},
      {.name = "Foo/x.lua:ads", .data = "evil"},
      {.name = "__MACOSX/Foo/._Foo.toc", .data = "junk"},
      {.name = "Foo/secret.txt", .data = "../../outside/secret.txt", .mode = kLink},
      {.name = "Foo/out", .data = "../../outside", .mode = kLink},
      {.name = "Foo/out/secret.txt", .data = "overwritten?"},
      {.name = "Foo//x.lua", .data = "evil"},
      {.name = "Foo/./x.lua", .data = "evil"},
  }));
  auto roots = Inspect(r, Retail());
  ASSERT_TRUE(roots.ok());
  Contents c = Survey(r, *roots);
  // The two files are Foo/Foo.toc and Foo/out/secret.txt. Refused names and links are left out of
  // Skipped as well, which stays 0.
  EXPECT_EQ(c.Files, 2);
  EXPECT_EQ(c.Skipped, 0);

  ASSERT_FALSE(Extract(r, *roots, dest));
  // The entry Foo/out is a link to ../../outside, which from staging/Foo is the sandbox's outside
  // folder. As links are not written, Foo/out becomes a real folder for the file below it, and
  // outside/secret.txt keeps its text.
  EXPECT_EQ(TreeOf(dest), (Tree{{"Foo", "dir"},
                                {"Foo/Foo.toc", "## Interface: 110005\n"},
                                {"Foo/out", "dir"},
                                {"Foo/out/secret.txt", "overwritten?"}}));
  Tree after = TreeOf(Root());
  // Drops the staging folder and everything in it, leaving what lies outside. erase() returns the
  // next iterator, so the loop advances by itself only over the entries it keeps.
  for (auto it = after.begin(); it != after.end();) it = it->first.starts_with("staging") ? after.erase(it) : ++it;
  Tree expected = before;
  expected.erase("staging");
  EXPECT_EQ(after, expected);

  // Roots are only ever made by Inspect; one that names a way out is refused all the same.
  core::Error err = Extract(r, {archive::Root{.Name = "..", .prefix = "Foo/"}}, dest);
  // The same text that Inspect gives for a folder name it refuses, here produced by Extract on its
  // own.
  EXPECT_EQ(err.text(), "недопустимое имя папки аддона в архиве: \"..\"");
}

TEST_F(ExtractTest, NeverFollowsLinksAlreadyInTheDestination) {
  Write("outside/x.lua", "theirs");
  Reader r = FromBytes(BuildZip({{.name = "Foo/Foo.toc", .data = "t"}, {.name = "Foo/x.lua", .data = "ours"}}));

  const fs::path linked_root = Path("a");  // the root folder itself is a link
  fs::create_directories(linked_root);
  fs::create_directory_symlink(Path("outside"), linked_root / "Foo");
  // EXPECT_TRUE on an Error means that the extraction must fail.
  EXPECT_TRUE(InspectAndExtract(r, linked_root));

  const fs::path linked_file = Path("b");  // a file of the root is a link
  fs::create_directories(linked_file / "Foo");
  fs::create_symlink(Path("outside/x.lua"), linked_file / "Foo/x.lua");
  EXPECT_TRUE(InspectAndExtract(r, linked_file));
  // The link is still a link, and Foo.toc is absent although it comes before x.lua in the archive:
  // the refusal leaves no part of the root behind.
  EXPECT_EQ(TreeOf(linked_file), (Tree{{"Foo", "dir"}, {"Foo/x.lua", "link:" + Path("outside/x.lua").string()}}));

  EXPECT_EQ(TreeOf(Path("outside")), (Tree{{"x.lua", "theirs"}}));
}

// Each case runs with a limit of 1000 bytes. Declared sizes alone can refuse an archive (400 + 601
// = 1001), but understated ones do not help it: 600 + 401 bytes declared as 1 + 1 still fail, so
// the bytes really unpacked are summed across files. Reaching exactly 1000 is allowed, and
// big.bin, outside the root, adds nothing.
TEST_F(ExtractTest, StopsAtTheSizeLimit) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::map<std::string, std::uint32_t> declared;  // sizes the archive lies about
    bool ok;
  } cases[] = {
      {"exactly the limit",
       {{.name = "Foo/Foo.toc", .data = std::string(400, 't')}, {.name = "Foo/a.lua", .data = std::string(600, 'a')}},
       {},
       true},
      {"one byte over, by declared sizes",
       {{.name = "Foo/Foo.toc", .data = std::string(400, 't')}, {.name = "Foo/a.lua", .data = std::string(601, 'a')}},
       {},
       false},
      {"data beyond its declared size",
       {{.name = "Foo/Foo.toc", .data = std::string(1001, 't')}},
       {{"Foo/Foo.toc", 10}},
       false},
      {"data up to the limit despite its declared size",
       {{.name = "Foo/Foo.toc", .data = std::string(1000, 't')}},
       {{"Foo/Foo.toc", 10}},
       true},
      {"the sum of lying entries",
       {{.name = "Foo/Foo.toc", .data = std::string(600, 't')}, {.name = "Foo/a.lua", .data = std::string(401, 'a')}},
       {{"Foo/Foo.toc", 1}, {"Foo/a.lua", 1}},
       false},
      {"outside files do not count",
       {{.name = "Foo/Foo.toc", .data = std::string(1000, 't')}, {.name = "big.bin", .data = std::string(5000, 'b')}},
       {},
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string bytes = BuildZip(c.entries);
    // Patches the finished zip bytes, so it has to happen before the Reader is made from them.
    for (const auto& [name, size] : c.declared) SetDeclaredSize(bytes, name, size);
    Reader r = FromBytes(bytes);
    const fs::path dest = Path("staging" + std::to_string(n++));
    fs::create_directories(dest);
    core::Error err = InspectAndExtract(r, dest, 1000);
    if (c.ok) {
      EXPECT_FALSE(err) << c.what << ": " << err.text();
      EXPECT_TRUE(fs::exists(dest / "Foo/Foo.toc")) << c.what;
    } else {
      EXPECT_EQ(err.text(), kTooBig) << c.what;
      // Not even the Foo folder may remain after a refusal.
      EXPECT_EQ(TreeOf(dest), Tree{}) << c.what;
    }
  }
}

TEST_F(ExtractTest, AllowsExactlyTwoGibibytesByDefault) {
  // Declared sizes reach the default limit without writing it: libzip reads the real, small data.
  std::string exact = BuildZip({{.name = "Foo/Foo.toc", .data = "t"}, {.name = "Foo/big.bin", .data = "b"}});
  // Two files of 2^30 bytes each make 2^31, which is exactly the limit. In the second archive
  // one.bin adds a single real byte and tips the sum over.
  SetDeclaredSize(exact, "Foo/Foo.toc", 1U << 30);
  SetDeclaredSize(exact, "Foo/big.bin", 1U << 30);
  std::string over = BuildZip({{.name = "Foo/Foo.toc", .data = "t"},
                               {.name = "Foo/big.bin", .data = "b"},
                               {.name = "Foo/one.bin", .data = "1"}});
  SetDeclaredSize(over, "Foo/Foo.toc", 1U << 30);
  SetDeclaredSize(over, "Foo/big.bin", 1U << 30);

  fs::create_directories(Path("exact"));
  fs::create_directories(Path("over"));
  Reader r1 = FromBytes(exact);
  // One more than a signed 32-bit integer can hold, so the sum needs a wider type.
  EXPECT_EQ(Survey(r1, *Inspect(r1, Retail())).Size, 2147483648);
  EXPECT_FALSE(InspectAndExtract(r1, Path("exact")));
  // The three paths are Foo, Foo/Foo.toc and Foo/big.bin.
  EXPECT_EQ(TreeOf(Path("exact")).size(), 3u);
  Reader r2 = FromBytes(over);
  EXPECT_EQ(InspectAndExtract(r2, Path("over")).text(), kTooBig);
  EXPECT_EQ(TreeOf(Path("over")), Tree{});
}

TEST_F(ExtractTest, FailureLeavesTheDestinationAsItWas) {
  std::string bytes = BuildZip({
      {.name = "Foo/Foo.toc", .data = "t"},
      {.name = "Foo/new/deeper/a.lua", .data = "a"},
      {.name = "Bar/Bar.toc", .data = "b"},
      {.name = "Bar/b.lua", .data = "DAMAGED-IN-TRANSIT", .store = true},
      {.name = "Bar/c.lua", .data = "c"},
  });
  // The search works because b.lua is stored uncompressed, so its text appears as it is in the
  // zip. Changing one letter keeps every length and offset intact, and the archive still opens;
  // the damage shows only when the entry is read.
  bytes[bytes.find("DAMAGED")] = 'd';  // the stored data no longer matches its checksum
  Reader r = FromBytes(bytes);

  const fs::path dest = Path("staging");
  Write("staging/keep.txt", "keep");
  // Foo exists beforehand and is also a root of the archive. Undoing the extraction must therefore
  // remove Foo/Foo.toc and the new/deeper folders while keeping Foo itself and old.lua.
  Write("staging/Foo/old.lua", "old");
  const Tree before = TreeOf(dest);
  core::Error err = InspectAndExtract(r, dest);
  ASSERT_TRUE(err);
  EXPECT_NE(err.text(), kTooBig);
  EXPECT_EQ(TreeOf(dest), before);
}

}  // namespace
}  // namespace quorvane::archive
