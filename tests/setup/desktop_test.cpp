/*
 * Checks how the program enters itself in a Linux desktop: the text of its .desktop entries, the
 * scheme handler in mimeapps.list, start at login and the desktop folder. The first test passes
 * strings through the editing functions without touching files; the others run in a sandbox whose
 * home folder stands in for the user's. The rule behind most of them is ownership: an entry
 * belongs to the installation whose folder its Exec names, and calls made for another folder must
 * leave it as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/files.h"
#include "setup/desktop.h"
#include "support/sandbox.h"

namespace quorvane::setup {
namespace {

using quorvane::testkit::Sandbox;

TEST(SetupMimeapps, SetsAndRemovesOnlyOurHandler) {
  // Both results are computed from before, so without is not the undoing of with. In the second
  // case old.desktop therefore stays the default, and only our id leaves the list under Added
  // Associations.
  struct Case {
    const char* name;
    std::string before, with, without;
  } cases[] = {
      {"empty file", "", "[Default Applications]\nx-scheme-handler/quorvane=quorvane-link.desktop;\n", ""},
      {"other handlers stay",
       "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/quorvane=old.desktop;\n\n[Added "
       "Associations]\nx-scheme-handler/quorvane=quorvane-link.desktop;other.desktop;\n",
       "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/quorvane=quorvane-link.desktop;\n\n[Added "
       "Associations]\nx-scheme-handler/quorvane=quorvane-link.desktop;other.desktop;\n",
       "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/quorvane=old.desktop;\n\n[Added "
       "Associations]\nx-scheme-handler/quorvane=other.desktop;\n"},
      {"no defaults group yet", "[Added Associations]\ntext/plain=gedit.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default "
       "Applications]\nx-scheme-handler/quorvane=quorvane-link.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n"},
  };
  for (const auto& c : cases) {
    // Only the Default Applications group may change: an existing value is replaced in place, and
    // a missing group is appended after a blank line.
    std::string with = detail::WithDefault(c.before, kSchemeType, kLinkEntryId);
    EXPECT_EQ(with, c.with) << c.name;
    EXPECT_EQ(detail::WithoutHandler(c.before, kSchemeType, kLinkEntryId), c.without) << c.name;
  }
  // What xdg-mime writes (no closing semicolon) goes as well.
  EXPECT_EQ(detail::WithoutHandler("[Default Applications]\nx-scheme-handler/quorvane=quorvane-link.desktop\n",
                                   kSchemeType, kLinkEntryId),
            "[Default Applications]\n");
}

class SetupDesktop : public Sandbox {
 protected:
  std::string Read(const std::filesystem::path& p) {
    auto r = core::ReadFile(p);
    // A marker instead of an empty string, so that a deleted file and an emptied one compare
    // differently.
    return r ? *r : "<missing>";
  }
};

TEST_F(SetupDesktop, EntriesNameTheProgramSoThatLaunchersCanStartIt) {
  const std::filesystem::path plain = "/home/anna/.local/share/Quorvane";
  const std::filesystem::path spaced = "/home/anna/My Apps/Quo\"rv$ane 100%";
  // EntryExec returns the value as it is written in the file, escapes included. A path without
  // special characters stays unquoted.
  EXPECT_EQ(detail::EntryExec(detail::LinkEntryText(plain)), plain.string() + "/quorvane --link %u");
  EXPECT_EQ(detail::EntryExec(detail::MenuEntryText(plain)), plain.string() + "/quorvane");
  // Quoted, with the quoting's escapes doubled by the value escapes, and "%" doubled.
  EXPECT_EQ(detail::EntryExec(detail::MenuEntryText(spaced)),
            "\"/home/anna/My Apps/Quo\\\\\"rv\\\\$ane 100%%/quorvane\"");
  EXPECT_NE(detail::MenuEntryText(plain).find("\n[Desktop Action uninstall]\nName=Удалить Quorvane\nExec=" +
                                              plain.string() + "/uninstall --uninstall\n"),
            std::string::npos);
  EXPECT_NE(detail::LinkEntryText(plain).find("\nMimeType=x-scheme-handler/quorvane;\n"), std::string::npos);
  // Exec is taken from the main group even when an action group comes first, and the spaces around
  // "=" are dropped: "c d", not "a".
  EXPECT_EQ(detail::EntryExec("[Desktop Action x]\nExec=a\n[Desktop Entry]\nName=b\nExec = c d\n"), "c d");
  // A line end in a folder name stays inside its values: the entry keeps its lines.
  const std::filesystem::path broken = "/home/anna/two\nlines";
  auto lines = [](const std::string& t) { return std::count(t.begin(), t.end(), '\n'); };
  // A raw line end would raise the count and let the rest of the folder name be read as a line of
  // its own.
  EXPECT_EQ(lines(detail::MenuEntryText(broken)), lines(detail::MenuEntryText(plain)));
  EXPECT_EQ(lines(detail::LinkEntryText(broken)), lines(detail::LinkEntryText(plain)));
}

TEST_F(SetupDesktop, UninstallRemovesOnlyWhatNamesItsOwnFolder) {
  // The first folder owns just the menu entry; the shortcut, link entry and autostart entry all
  // name the second.
  const auto mine = Path("apps/Quorvane"), other = Path("elsewhere/Quorvane");
  // The writers return a value that tests false on success.
  ASSERT_FALSE(WriteMenuEntry(mine));
  ASSERT_FALSE(WriteDesktopShortcut(other));
  Write("home/.local/share/applications/quorvane-link.desktop", detail::LinkEntryText(other));
  // This line holds an entry id and no folder, so whose it is can be told only through the link
  // entry.
  Write("home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/quorvane=quorvane-link.desktop;\n");
  // Here the program is quoted and followed by an argument, and the folder must still be
  // recognised.
  Write("home/.config/autostart/quorvane.desktop",
        "[Desktop Entry]\nType=Application\nExec=\"" + other.string() + "/quorvane\" --autostart\n");

  RemoveShortcuts(mine);
  UnregisterLinks(mine);
  UnregisterAutostart(mine);
  EXPECT_EQ(Read(MenuEntryPath()), "<missing>");
  EXPECT_EQ(Read(DesktopShortcutPath()), detail::MenuEntryText(other));
  EXPECT_EQ(Read(LinkEntryPath()), detail::LinkEntryText(other));
  // The link entry names the other folder, so the default handler has to survive the first
  // removal.
  EXPECT_NE(Read(Path("home/.config/mimeapps.list")).find("quorvane-link.desktop"), std::string::npos);
  EXPECT_NE(Read(Path("home/.config/autostart/quorvane.desktop")), "<missing>");

  RemoveShortcuts(other);
  UnregisterLinks(other);
  UnregisterAutostart(other);
  EXPECT_EQ(Read(DesktopShortcutPath()), "<missing>");
  EXPECT_EQ(Read(LinkEntryPath()), "<missing>");
  // The handler's line goes, while the emptied group keeps its header.
  EXPECT_EQ(Read(Path("home/.config/mimeapps.list")), "[Default Applications]\n");
  EXPECT_EQ(Read(Path("home/.config/autostart/quorvane.desktop")), "<missing>");
}

TEST_F(SetupDesktop, StartAtLoginEntryOfTheInstalledProgramIsKeptCurrent) {
  const auto dir = Path("apps/Quorvane");
  const auto entry = Path("home/.config/autostart/quorvane.desktop");
  // An entry with an unquoted path and no argument. Refreshing rewrites just its Exec line;
  // Hidden=true has to stay, or an entry the user switched off would start again.
  Write("home/.config/autostart/quorvane.desktop",
        "[Desktop Entry]\nType=Application\nExec=" + dir.string() + "/quorvane\nHidden=true\n");
  RefreshAutostart(dir);
  EXPECT_EQ(Read(entry),
            "[Desktop Entry]\nType=Application\nExec=\"" + dir.string() + "/quorvane\" --autostart\nHidden=true\n");
  RefreshAutostart(Path("other"));  // another program's entry is not touched
  EXPECT_EQ(Read(entry),
            "[Desktop Entry]\nType=Application\nExec=\"" + dir.string() + "/quorvane\" --autostart\nHidden=true\n");
}

TEST_F(SetupDesktop, DesktopFolderFollowsTheUsersChoice) {
  // Without a user-dirs.dirs file the folder is Desktop under home. Once the file exists the next
  // call follows it, with $HOME expanded, so the answer must not be cached.
  EXPECT_EQ(DesktopDir(), Path("home/Desktop"));
  Write("home/.config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
  EXPECT_EQ(DesktopDir(), Path("home/Рабочий стол"));
}

}  // namespace
}  // namespace quorvane::setup
