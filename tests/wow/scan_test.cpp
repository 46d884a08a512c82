/*
 * Tests how an AddOns folder is read for one flavor: which entries count as addons, which .toc
 * file describes each, whether it suits the flavor and whether it is a development copy. Each test
 * lays out folders in a new fake game, then calls Scan for the whole folder or ReadFolder and
 * ProtectedReason for a single one. The same folders give different results for different flavors,
 * so several tests scan them more than once.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/fake_game.h"
#include "support/flavors.h"
#include "support/sandbox.h"
#include "wow/scan.h"

namespace quorvane::wow {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The game is built anew for every test, after the base SetUp and before addons_ is taken from it.
// addons_ is the AddOns folder of _retail_, even where a test scans it for another flavor.
class ScanTest : public testkit::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    game_ = std::make_unique<testkit::FakeGame>(Path("WoW"));
    addons_ = game_->AddOns("_retail_").string();
  }
  std::unique_ptr<testkit::FakeGame> game_;
  std::string addons_;
};

// Five entries must not show up: NoTOC, which has no .toc file, the two Blizzard_ folders in
// either letter case, .git although it holds a .toc file, and the loose file and dangling link,
// which are no folders.
TEST_F(ScanTest, ListsAddonFoldersForAFlavor) {
  auto& g = *game_;
  g.Addon("_retail_", "Foo",
          {{"Foo.toc", "## Interface: 110005\n## Title: Foo\n## Version: 1\n"},
           {"Foo_Mainline.toc", "## Interface: 110005\n"}});
  g.Addon("_retail_", "OnlyMainline", {{"OnlyMainline_Mainline.toc", "## Title: M\n"}});
  // Such a folder is still listed, but with an empty TOC.File, its own name as title, and never as
  // compatible.
  g.Addon("_retail_", "Other", {{"Bar.toc", "## Title: Bar\n"}});  // a .toc file, but not its own
  g.Addon("_retail_", "NoTOC", {{"Core.lua", ""}});
  g.Addon("_retail_", "Untitled", {{"Untitled.toc", "## Interface: 11504\n"}});
  g.Addon("_retail_", "aXe", {{"aXe.toc", "## Interface: 110005\n## Title: |cff00ff00Axe|r\n"}});
  g.Addon("_retail_", "Blizzard_AuctionHouseUI", {{"Blizzard_AuctionHouseUI.toc", ""}});
  g.Addon("_retail_", "BLIZZARD_Foo", {{"BLIZZARD_Foo.toc", ""}});
  g.Addon("_retail_", ".git", {{"x.toc", ""}});
  Write("WoW/_retail_/Interface/AddOns/Loose.toc", "## Title: a file, not a folder\n");
  fs::create_symlink(Path("nowhere"), fs::path(addons_) / "Broken");

  auto retail = Scan(addons_, testkit::FlavorByID("retail"));
  ASSERT_TRUE(retail.ok()) << retail.error().text();
  // The rows are in the order Scan must return, which ignores letter case: a plain byte order
  // would put aXe last. OnlyMainline is compatible without any interface number because the file
  // made for the flavor is enough, while Untitled is judged by its 11504 and falls outside
  // retail's range.
  struct Want {
    const char* name;
    const char* file;
    const char* title;
    bool compatible;
  } want[] = {
      {"aXe", "aXe.toc", "Axe", true},
      {"Foo", "Foo_Mainline.toc", "Foo", true},
      {"OnlyMainline", "OnlyMainline_Mainline.toc", "M", true},
      {"Other", "", "Other", false},
      {"Untitled", "Untitled.toc", "Untitled", false},
  };
  ASSERT_EQ(retail->size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Folder& f = (*retail)[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(f.Name, want[i].name);
    EXPECT_EQ(f.Path, addons_ + "/" + want[i].name);
    EXPECT_EQ(f.TOC.File, want[i].file);
    EXPECT_EQ(f.TOC.Title, want[i].title);
    EXPECT_EQ(f.Compatible, want[i].compatible);
    EXPECT_EQ(f.Protected, "");
  }
  EXPECT_EQ((*retail)[1].TOC.Version, "1");  // merged from the plain file

  // Classic Era: Foo reads its plain file and does not suit; OnlyMainline has nothing for it.
  auto era = Scan(addons_, testkit::FlavorByID("classic_era"));
  ASSERT_TRUE(era.ok());
  Strings got;
  for (const auto& f : *era) {
    got.push_back(f.Name + ":" + f.TOC.File + ":" + f.TOC.Title + ":" + (f.Compatible ? "yes" : "no"));
  }
  // Only Untitled suits here, since 11504 lies within 11300 to 15999 and the 110005 of aXe and Foo
  // does not.
  EXPECT_EQ(got, (Strings{"aXe:aXe.toc:Axe:no", "Foo:Foo.toc:Foo:no", "OnlyMainline::OnlyMainline:no",
                          "Other::Other:no", "Untitled:Untitled.toc:Untitled:yes"}));

  // Without a .toc file of its own the lists are written as null, not as []. The path is not part
  // of the JSON, and "protected" is left out when it is empty.
  EXPECT_EQ(nlohmann::ordered_json((*era)[2]).dump(),
            R"({"name":"OnlyMainline","toc":{"file":"","title":"OnlyMainline","version":"","author":"","notes":"",)"
            R"("interfaces":null,"deps":null},"compatible":false})");
}

TEST_F(ScanTest, DevelopmentCopiesAreProtected) {
  auto& g = *game_;
  fs::path outside = Path("dev/MyAddon");
  fs::create_directories(outside / ".git");
  Write("dev/MyAddon/MyAddon.toc", "## Interface: 110005\n");
  g.LinkedAddon("_retail_", "MyAddon", outside);  // a link wins over the git folder inside it
  g.GitAddon("_retail_", "Cloned");
  fs::path worktree = g.SimpleAddon("_retail_", "Worktree");
  // In a git worktree .git is a file that points elsewhere, so a check for a folder of that name
  // would miss it.
  Write("WoW/_retail_/Interface/AddOns/Worktree/.git", "gitdir: /elsewhere/.git/worktrees/w\n");
  g.SimpleAddon("_retail_", "Plain");

  auto folders = Scan(addons_, testkit::FlavorByID("retail"));
  ASSERT_TRUE(folders.ok());
  Strings got;
  for (const auto& f : *folders) got.push_back(f.Name + "=" + f.Protected);
  EXPECT_EQ(got, (Strings{"Cloned=git", "MyAddon=symlink", "Plain=", "Worktree=git"}));
  EXPECT_EQ(nlohmann::ordered_json((*folders)[1]).value("protected", ""), "symlink");
  EXPECT_EQ(ProtectedReason(Path("missing").string()), "");
  (void)worktree;
}

// A folder mounted over an addon folder is a development copy as much as a link is.
TEST_F(ScanTest, MountedFolderIsProtected) {
  fs::path source = Path("dev/Mounted");
  // The .git folder makes the test sharper: if the mount went unnoticed, the answer would be "git"
  // instead of "symlink".
  fs::create_directories(source / ".git");
  fs::path target = game_->SimpleAddon("_retail_", "Mounted");
  // The mount is made in a child process, so its namespace ends with the child and the other tests
  // never see the mount.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The exit code carries the result: 0 for the right reason, 1 for a wrong one, 77 when the mount
  // could not be made. _exit skips the exit handlers and destructors that belong to the parent.
  if (pid == 0) {
    // The order matters: first a namespace of its own, then every mount in it made private, and
    // only then the bind mount, which could otherwise spread back to the parent's namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(77);
    }
    ::_exit(ProtectedReason(target.string()) == "symlink" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit code has a meaning only after a normal exit, so a child killed by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission to make a mount namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ScanTest, MissingUnlistableAndOddFolders) {
  // A missing AddOns folder is an empty list; one that cannot be listed is an error.
  auto missing = Scan(Path("WoW/_classic_/Interface/AddOns").string(), testkit::FlavorByID("mists"));
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
  Write("file", "x");
  EXPECT_FALSE(Scan(Path("file").string(), testkit::FlavorByID("retail")).ok());
  // A path that leads through a file is an error too and must not pass for a missing folder.
  EXPECT_FALSE(Scan(Path("file/AddOns").string(), testkit::FlavorByID("retail")).ok());

  // A folder named like a .toc file is no .toc file; a pipe so named is never read (it would block).
  auto& g = *game_;
  g.Addon("_retail_", "Dir", {{"Dir.toc/inner", ""}});
  fs::path piped = g.Addon("_retail_", "Piped", {{"Piped.lua", ""}});
  ASSERT_EQ(::mkfifo((piped / "Piped.toc").c_str(), 0600), 0);
  auto folders = Scan(addons_, testkit::FlavorByID("retail"));
  ASSERT_TRUE(folders.ok());
  // Dir is left out, as its only candidate is itself a folder. Piped stays, because the name of
  // the pipe counts even though its content is not read.
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ((*folders)[0].Name, "Piped");
  EXPECT_EQ((*folders)[0].TOC.File, "");

  if (::geteuid() != 0) {  // root reads anything
    fs::path locked = g.SimpleAddon("_retail_", "Locked");
    ::chmod(locked.c_str(), 0);
    folders = Scan(addons_, testkit::FlavorByID("retail"));
    ASSERT_TRUE(folders.ok());
    EXPECT_EQ(folders->size(), 1u);  // an unlistable addon folder has no .toc file
    ::chmod(addons_.c_str(), 0);
    // One locked addon folder costs only that folder, but a locked AddOns folder must fail the
    // scan, or it would look as if no addons were installed.
    EXPECT_FALSE(Scan(addons_, testkit::FlavorByID("retail")).ok());
    ::chmod(addons_.c_str(), 0755);
  }
}

TEST_F(ScanTest, ReadsOneListingAndAtMostTwoFilesPerFolder) {
  auto& g = *game_;
  // Enough folders that a scan reads them on several threads.
  for (int i = 0; i < 40; ++i) {
    std::string n = "Addon" + std::to_string(i);
    g.Addon("_retail_", n,
            {{n + ".toc", "## Interface: 110005\n"},
             {n + "_Mainline.toc", ""},
             {n + "_Classic.toc", ""},
             {n + "_Vanilla.toc", ""},
             {n + "_TBC.toc", ""},
             {n + "_Mists.toc", ""},
             {"Libs/Lib.toc", ""}});
  }
  for (const char* id : {"retail", "classic_era", "tbc", "forever"}) {
    // Made anew for each flavor, so the counts below belong to one scan.
    ScanStats stats;
    auto folders = Scan(addons_, testkit::FlavorByID(id), &stats);
    ASSERT_TRUE(folders.ok());
    ASSERT_EQ(folders->size(), 40u);
    EXPECT_EQ((*folders)[0].Name, "Addon0");
    EXPECT_EQ((*folders)[1].Name, "Addon1");
    // Names are compared as text, so Addon10 comes before Addon2.
    EXPECT_EQ((*folders)[2].Name, "Addon10");  // sorted by name, whatever thread read it
    EXPECT_EQ(stats.folders, 40u);
    EXPECT_EQ(stats.listings, 41u) << id;  // the AddOns folder and each addon folder once
    // At most two files for each of the 40 folders: the flavored one and the plain one that fills
    // its gaps.
    EXPECT_LE(stats.reads, 80u) << id;
  }
  // There is no _Camelot or _Forever file, so forever falls back to the plain file, whose 110005
  // is outside 16000 to 19999.
  FolderTOC one = ReadFolder(addons_ + "/Addon3", testkit::FlavorByID("forever"));
  EXPECT_TRUE(one.hasTOC);
  EXPECT_EQ(one.toc->File, "Addon3.toc");
  EXPECT_FALSE(one.compatible);
  EXPECT_FALSE(ReadFolder(Path("missing").string(), testkit::FlavorByID("retail")).hasTOC);
}

}  // namespace
}  // namespace quorvane::wow
