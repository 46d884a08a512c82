/*
 * Keeps the logon entry as a desktop file in the user's configuration folder and reads it back to
 * tell whether it is in force. readEntry parses the file into lines plus the place of the start
 * command, and Get, RefreshFor and RemoveFor decide from that. The command is wrapped twice on
 * writing, first quoted by startCommand and then escaped as a value; readEntry and commandExe undo
 * this in reverse order. The file is the only record: nothing is remembered between calls.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "platform/autostart.h"
#include "platform/desktop_entry.h"
#include "platform/paths.h"
#include "platform/words.h"

namespace quorvane::platform::autostart {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";

// A desktop entry kept as its lines, so that rewriting the start command leaves every other line
// (the user's switch-off included) as it was.
struct Entry {
  std::vector<std::string> lines;
  std::optional<std::size_t> exec_line;  // index of the Exec= line of the main group
  std::string exec;                      // its value, string escapes decoded
  // Set by either of the two switch keys; a later line cannot clear it again.
  bool switched_off = false;
};

// "Key=Value" with blanks around "=" ignored; false for comments, group headers and other lines.
bool splitKey(std::string_view line, std::string_view& key, std::string_view& value) {
  if (line.empty() || line[0] == '#' || line[0] == '[') return false;
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  // Both results are views into line and stay valid only as long as it does. Blanks after the
  // value are kept: " Exec = a " gives "Exec" and "a ".
  key = core::TrimSpace(line.substr(0, eq));
  value = line.substr(eq + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return true;
}

bool isTrue(std::string_view v) {
  v = core::TrimSpace(v);
  return v == "true" || v == "1";
}
bool isFalse(std::string_view v) {
  v = core::TrimSpace(v);
  return v == "false" || v == "0";
}

// An entry without an Exec= line is still returned, so callers must test exec_line before using
// it. A path that is unknown or a file that cannot be read gives nullopt.
std::optional<Entry> readEntry() {
  fs::path path = entryPath();
  if (path.empty()) return std::nullopt;
  auto text = core::ReadFile(path, 1 << 20);
  if (!text) return std::nullopt;
  Entry e;
  e.lines = core::Split(*text, "\n");
  // The final newline leaves an empty last piece; without dropping it, RefreshFor, which adds a
  // newline of its own, would grow the file by a blank line.
  if (!e.lines.empty() && e.lines.back().empty()) e.lines.pop_back();
  bool in_main = false;
  for (std::size_t i = 0; i < e.lines.size(); ++i) {
    std::string& line = e.lines[i];
    // The carriage return goes before the view is taken, or the view would keep the old length.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view l = line;
    if (l.starts_with("[")) {
      // Any other group header ends the main group, so an Exec= line of an action group is not
      // mistaken for the start command.
      in_main = core::TrimSpace(l) == kGroup;
      continue;
    }
    std::string_view key, value;
    if (!in_main || !splitKey(l, key, value)) continue;
    // Only the first Exec= line counts; later ones are ignored and stay as they are.
    if (key == "Exec" && !e.exec_line) {
      e.exec_line = i;
      e.exec = desktop_entry::DecodeValue(value);
    } else if ((key == "Hidden" && isTrue(value)) || (key == "X-GNOME-Autostart-enabled" && isFalse(value))) {
      e.switched_off = true;
    }
  }
  return e;
}

// The autostart folder may not exist yet, so it is made before the file is written.
core::Error writeText(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return core::Error::New(path.parent_path().string() + ": " + ec.message());
  return core::WriteFileAtomic(path, text);
}

// Takes a command that is already quoted and adds the value escapes on top: one backslash in the
// path becomes two in QuoteArg and four in the file.
std::string freshEntry(const std::string& command) {
  return std::string(kGroup) +
         "\n"
         "Type=Application\n"
         "Name=Quorvane\n"
         "Exec=" +
         desktop_entry::EncodeValue(command) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const State& s) {
  j = nlohmann::ordered_json::object();
  j["available"] = s.Available;
  core::PutOmitEmpty(j, "reason", s.Reason);
  j["enabled"] = s.Enabled;
}

fs::path entryPath() {
  auto cfg = ConfigHome();
  // An empty path stands for an unknown configuration folder; Set and readEntry test for it before
  // touching any file.
  if (!cfg) return {};
  return *cfg / "autostart" / "quorvane.desktop";
}

ExePath exePath() {
  auto raw = ExecutablePath();
  if (!raw) return {.path = {}, .reason = "не удалось узнать путь к программе"};
  std::error_code ec;
  fs::path resolved = fs::canonical(*raw, ec);
  // When links cannot be resolved the path is used as the system gave it.
  std::string path = (ec ? *raw : resolved).string();
  std::string tmp = core::ToLowerUnicode(CleanPath(TempDir().string()));
  // The closing slash limits the match to whole folder names: with "/tmp/", "/tmp/x/app" is
  // refused but "/tmpfiles/app" is not.
  if (!tmp.ends_with('/')) tmp += '/';
  if (core::ToLowerUnicode(path).starts_with(tmp)) {
    return {.path = {},
            .reason = "программа запущена из временной папки; установите её, чтобы она запускалась " +
                      std::string(DesktopWords().WithSystem)};
  }
  return {.path = path, .reason = {}};
}

// Exec= quoting: inside double quotes a backslash escapes the next character; "%%" stands for "%".
std::string commandExe(std::string_view command) {
  std::string_view c = core::TrimSpace(command);
  std::string out;
  if (c.starts_with("\"")) {
    for (std::size_t i = 1; i < c.size() && c[i] != '"'; ++i) {
      // Stepping over the backslash takes the next character literally, so an escaped quote does
      // not end the loop: "/opt/a\$b" in quotes gives /opt/a$b.
      if (c[i] == '\\' && i + 1 < c.size()) ++i;
      out += c[i];
    }
  } else {
    // Without a blank the search gives npos, and substr then takes the whole command.
    out = std::string(c.substr(0, c.find_first_of(" \t")));
  }
  core::ReplaceAll(out, "%%", "%");
  return out;
}

std::string startCommand(std::string_view exe) { return desktop_entry::QuoteArg(exe) + " --autostart"; }

State Get() {
  State s;
  ExePath exe = exePath();
  s.Available = exe.reason.empty();
  s.Reason = exe.reason;
  auto entry = readEntry();
  // Worked out even when exePath gives a reason, so an entry can be enabled while registering is
  // unavailable.
  s.Enabled = entry && entry->exec_line && !entry->exec.empty() && !entry->switched_off;
  return s;
}

core::Error Set(bool on) {
  fs::path path = entryPath();
  // Removal comes before the exePath check, so a program that may not register itself can still
  // switch the entry off. It does not look at which program the entry starts, unlike RemoveFor.
  if (!on) {
    if (path.empty()) return {};
    // ENOTDIR means a parent in the path is not a folder, so there is no entry to remove.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
      return core::Error::Format("remove {}: {}", path.string(), std::strerror(errno));
    }
    return {};
  }
  ExePath exe = exePath();
  if (!exe.reason.empty()) return core::Error::New(exe.reason);
  if (path.empty()) return core::Error::New("cannot determine the autostart folder");
  // A fresh entry, so an earlier switch-off by the desktop's start-up settings does not keep it off.
  return writeText(path, freshEntry(startCommand(exe.path)));
}

void Refresh() {
  ExePath exe = exePath();
  if (!exe.reason.empty()) return;
  RefreshFor(exe.path);
}

void RefreshFor(const std::string& exe) {
  auto entry = readEntry();
  if (!entry || !entry->exec_line) return;
  const std::string command = startCommand(exe);
  // Already in the current form, so the file is not rewritten at every start.
  if (entry->exec == command) return;
  // Paths are case-sensitive here: an entry naming the path in other letter case names another program.
  if (commandExe(entry->exec) != exe) return;
  // The index still fits because no line was added or removed since readEntry.
  entry->lines[*entry->exec_line] = "Exec=" + desktop_entry::EncodeValue(command);
  std::string text = core::Join(entry->lines, "\n") + "\n";
  (void)writeText(entryPath(), text);
}

core::Error RemoveFor(const std::string& exe) {
  auto entry = readEntry();
  // An entry that cannot be read or has no start command counts as nothing to remove, and the call
  // succeeds.
  if (!entry || !entry->exec_line || commandExe(entry->exec) != exe) return {};
  fs::path path = entryPath();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return core::Error::Format("remove {}: {}", path.string(), std::strerror(errno));
  }
  return {};
}

}  // namespace quorvane::platform::autostart
