// Where the program is installed, and the folders of the user that the setup program touches.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quorvane::setup {

namespace fs = std::filesystem;

// Files of an install folder.
inline constexpr std::string_view kProgramFile = "quorvane";     // the manager
inline constexpr std::string_view kUninstallFile = "uninstall";  // a copy of the setup program
inline constexpr std::string_view kIconFile = "quorvane.svg";    // the icon the desktop's entries show
inline constexpr std::string_view kFolderName = "Quorvane";

// The file that describes the install ($XDG_DATA_HOME/quorvane-install.json), outside the install
// folder so that a later setup program finds the install through it.
fs::path RecordPath();
// The folder of the current install: the record's location when the program stands in it, else
// empty.
fs::path Installed();
// The folder to offer: the current install, else Quorvane in the user's data folder.
fs::path DefaultDir();
// The folder actually used for a chosen one, so that a choice such as ~/Games does not scatter
// files into a folder that holds other things: an existing install or a missing or empty folder is
// used as it is; any other folder gets a Quorvane subfolder unless it is named Quorvane already.
// Spaces around the text are dropped, a leading "~/" means the home folder, the path is cleaned.
fs::path TargetDir(std::string_view folder);
// The folder's text as the user typed it, with a leading "~" turned into the home folder.
std::string ExpandHome(std::string_view folder);

// Refuses a folder the user cannot own: inside the system's own folders (/usr, /opt, ...), inside
// another user's folder, or not writable. The message names the folder.
core::Error CheckOwnable(const fs::path& folder);
// The message for a folder without write access.
std::string NoWriteMessage(const fs::path& folder);

// The manager's settings folder and the root of its cache folder (removed by an uninstall that
// does not keep the settings), the key that seals its stored secrets, and its running-copy file.
fs::path SettingsDir();
fs::path CacheRoot();
fs::path SecretKeyFile();
fs::path InstanceFile();

}  // namespace quorvane::setup
