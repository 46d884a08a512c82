// The desktop's entries that lead to an install: the menu entry, the handler of quorvane:// links,
// the optional desktop shortcut and the start-at-login entry. Each one names the install's program,
// and an uninstall removes only the entries that name its own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quorvane::setup {

namespace fs = std::filesystem;

inline constexpr std::string_view kMenuEntryId = "quorvane.desktop";
inline constexpr std::string_view kLinkEntryId = "quorvane-link.desktop";
inline constexpr std::string_view kSchemeType = "x-scheme-handler/quorvane";

fs::path ApplicationsDir();  // $XDG_DATA_HOME/applications
fs::path MenuEntryPath();
fs::path LinkEntryPath();
// The user's desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop).
fs::path DesktopDir();
fs::path DesktopShortcutPath();

// Writes the link handler for the folder's program and makes it the default for quorvane:// links
// (through xdg-mime, or the user's mimeapps.list where xdg-mime is missing).
core::Error RegisterLinks(const fs::path& folder);
core::Error WriteMenuEntry(const fs::path& folder);
core::Error WriteDesktopShortcut(const fs::path& folder);
// An existing start-at-login entry of the folder's program is brought into the current form.
void RefreshAutostart(const fs::path& folder);

// The removals of the uninstall: each only when the entry names the folder's program.
void UnregisterLinks(const fs::path& folder);
void RemoveShortcuts(const fs::path& folder);
void UnregisterAutostart(const fs::path& folder);

namespace detail {
// The entries' texts for an install folder.
std::string MenuEntryText(const fs::path& folder);
std::string LinkEntryText(const fs::path& folder);
// The raw Exec= value of the main group of a desktop entry; empty when there is none.
std::string EntryExec(std::string_view entry);
// A mimeapps.list text with `id` set as the default for `type`, or with every association of `type`
// to `id` removed (other handlers of the type and everything else stay as they were).
std::string WithDefault(std::string_view mimeapps, std::string_view type, std::string_view id);
std::string WithoutHandler(std::string_view mimeapps, std::string_view type, std::string_view id);
}  // namespace detail

}  // namespace quorvane::setup
