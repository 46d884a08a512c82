// Starting the program at logon, into the tray. On Linux the entry is the XDG autostart file
// ~/.config/autostart/quorvane.desktop: its Exec= line is the start command, and "Hidden=true" or
// "X-GNOME-Autostart-enabled=false" is the desktop's switch that turns such an entry off.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quorvane::platform::autostart {

struct State {
  bool Available = false;  // the program may register itself
  std::string Reason;      // why it may not
  bool Enabled = false;    // an entry exists, has a start command, and is not switched off
};
void to_json(nlohmann::ordered_json& j, const State& s);

// The state, for the settings view. Enabled does not check which program the entry starts.
State Get();
// Registers (clearing an earlier switch-off) or removes the entry. Removing a missing entry
// succeeds.
core::Error Set(bool on);
// Brings an existing entry of this program into the current form of the start command. An entry
// that starts another program, a missing entry, and every failure are left alone. Called at every
// start.
void Refresh();
// The same for a given program path: the setup program keeps the entry of the program it installs.
void RefreshFor(const std::string& exe);
// Removes the entry when it starts the given program; an entry of another program stays, and a
// missing entry is fine.
core::Error RemoveFor(const std::string& exe);

// The program's path (links resolved), or the reason it cannot be registered.
struct ExePath {
  std::string path;
  std::string reason;
};
ExePath exePath();
// The program path inside a start command (quotes and escapes removed).
std::string commandExe(std::string_view command);
// The start command for a program path: the quoted path, a blank and "--autostart".
std::string startCommand(std::string_view exe);
// Where the entry lives.
std::filesystem::path entryPath();

}  // namespace quorvane::platform::autostart
