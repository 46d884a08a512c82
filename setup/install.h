// Installing: the checks before anything is written, the install steps, and the silent install.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quorvane::setup {

namespace fs = std::filesystem;

// What this setup program was built with (defined by each program's entry).
struct Build {
  std::string_view payload;      // the manager program, byte for byte
  bool fault_injection = false;  // test builds only: FaultPoint may end the process
};
const Build& ThisBuild();

// In test builds, ends the process at once (SIGKILL) when QUORVANE_SETUP_FAULT names this point,
// so that tests can interrupt an install at every step. Does nothing in real builds.
void FaultPoint(std::string_view name);

// Reported steps of an install: done of total.
using Progress = std::function<void(int done, int total)>;

// What must hold before anything is stopped or written: the program is carried, the folder is one
// the user may own, and the system has the program's libraries.
core::Error CheckBeforeInstall(const fs::path& folder);
// Installs into the folder: the program, its icon, the uninstaller (a copy of this program), the
// install record, the link handler, the menu entry and, when asked, the desktop shortcut. Every file
// is written beside its place and renamed into it, so an install cut off at any point leaves the
// old version or the new one in place, never a part of one. Stops at the first error.
core::Error Install(const fs::path& folder, bool desktop_shortcut, const Progress& progress);

// Writes bytes to path + ".new" (mode as given) and renames it over path; the ".new" file is
// removed when anything fails. `fault` names the file's fault points.
core::Error WriteFile(const fs::path& path, std::string_view bytes, unsigned mode, std::string_view fault = {});
// The same with the contents of another file.
core::Error CopyFile(const fs::path& from, const fs::path& to, unsigned mode, std::string_view fault = {});

// Starts the installed program with the arguments, detached, in its folder; failures are ignored.
void Launch(const fs::path& folder, const std::vector<std::string>& args);

// The silent install (/S or --silent); returns the exit status.
int RunSilent(const std::vector<std::string>& args);

}  // namespace quorvane::setup
