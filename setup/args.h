// The setup program's command line. Switches are matched without regard to letter case, anywhere
// among the arguments; a switch with a value takes the argument right behind it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::setup {

enum class Mode {
  Wizard,          // no switch: the window
  Silent,          // "/S" or "--silent"
  UninstallStart,  // "--uninstall": the installed uninstaller, first stage
  UninstallRun,    // "--uninstall-run": the temporary copy, second stage
};

// "--uninstall-run" anywhere wins, then "--uninstall", then "/S" or "--silent"; else the wizard.
Mode ModeOf(const std::vector<std::string>& args);
// Whether a switch is present.
bool Has(const std::vector<std::string>& args, std::string_view name);
// The argument right after the first one equal to name, or empty. The last argument is never taken
// as a name, so a value-taking switch at the very end counts as not given.
std::string Value(const std::vector<std::string>& args, std::string_view name);

}  // namespace quorvane::setup
