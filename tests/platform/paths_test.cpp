#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/paths.h"
#include "support/sandbox.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(CleanPath, ResolvesElementsLexically) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//games///wow//", "/games/wow"},
      {"/games/./wow/_retail_/..", "/games/wow"},
      {"/../x", "/x"},
      {"a/../..", ".."},
      {"../../a/", "../../a"},
      {"/a/b/../../..", "/"},
      {"games\\wow", "games\\wow"},  // a backslash is part of a name here
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

using PathsTest = testkit::Sandbox;

TEST_F(PathsTest, ChildFoldFindsNamesWithoutRegardToCase) {
  Write("game/_retail_/interface/addons/Foo/Foo.toc", "");
  fs::path client = Path("game/_retail_");
  EXPECT_EQ(ChildFold(ChildFold(client, "Interface"), "AddOns"), client / "interface/addons");
  // The exact name wins over other spellings; among those, the first in byte order.
  fs::create_directories(client / "Interface");
  EXPECT_EQ(ChildFold(client, "Interface"), client / "Interface");
  EXPECT_EQ(ChildFold(client, "INTERFACE"), client / "Interface");
  // Nothing matches: the name as asked, inside a folder that need not exist either.
  EXPECT_EQ(ChildFold(client, "WTF"), client / "WTF");
  EXPECT_EQ(ChildFold(Path("missing"), "x"), Path("missing/x"));
  // Non-ASCII names fold too.
  Write("game/Аддоны/x", "");
  EXPECT_EQ(ChildFold(Path("game"), "аддоны"), Path("game/Аддоны"));
}

TEST_F(PathsTest, EntryKindSeesLinksWithoutFollowingThem) {
  Write("dir/file", "x");
  fs::create_directory_symlink(Path("dir"), Path("link"));
  fs::create_symlink(Path("nowhere"), Path("broken"));
  EXPECT_EQ(EntryKindOf(Path("dir")), EntryKind::Plain);
  EXPECT_EQ(EntryKindOf(Path("dir/file")), EntryKind::Plain);
  EXPECT_EQ(EntryKindOf(Path("link")), EntryKind::Link);
  EXPECT_EQ(EntryKindOf(Path("broken")), EntryKind::Link);
  EXPECT_EQ(EntryKindOf(Path("missing")), EntryKind::Missing);
}

// A bind mount makes one folder appear in another place, like a link: it is a mount point.
TEST_F(PathsTest, BindMountIsAMountPoint) {
  fs::create_directories(Path("source"));
  fs::create_directories(Path("target"));
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A private mount namespace keeps the mount away from the rest of the system.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(Path("source").c_str(), Path("target").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(77);
    }
    bool ok = EntryKindOf(Path("target")) == EntryKind::MountPoint && EntryKindOf(Path("source")) == EntryKind::Plain;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission to make a mount namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PathsTest, UserFoldersFollowTheBaseDirectoryRules) {
  EXPECT_EQ(*ConfigHome(), Path("home/.config"));
  EXPECT_EQ(CacheHome(), Path("home/.cache"));
  EXPECT_EQ(DataHome(), Path("home/.local/share"));
  // Relative values are invalid and fall back to the home folder.
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(*ConfigHome(), Path("home/.config"));
  EXPECT_EQ(CacheHome(), Path("home/.cache"));
  ::setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(TempDir(), fs::path("/var/tmp/x"));
  ::unsetenv("TMPDIR");
  EXPECT_EQ(TempDir(), fs::path("/tmp"));
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(exe->filename(), "platform_tests");
}

}  // namespace
}  // namespace quorvane::platform
