// Uninstalling, in two processes so that the installed uninstaller's own file can go: the first
// stage (the installed "uninstall --uninstall") asks, copies itself to the temporary folder, starts
// the copy and ends; the copy waits for it, removes the install and deletes itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace quorvane::setup {

namespace fs = std::filesystem;

// First and second stage; each returns the exit status.
int UninstallStart(const std::vector<std::string>& args);
int UninstallRun(const std::vector<std::string>& args);
// Removes the install in `folder`: stops its running copies, deletes its files and the folder when
// it is then empty, the settings and cache unless kept, and the desktop's entries that name this
// install. Files that cannot be deleted are listed in the error; the rest still goes.
core::Error Uninstall(const fs::path& folder, bool keep_settings);
// Deletes temporary uninstallers left behind by earlier uninstalls (never the running program).
void CleanTempCopies();
// The name of the temporary uninstaller of the process with this id.
std::string TempCopyName(long pid);

}  // namespace quorvane::setup
