/*
 * Writes the desktop entry files of an install and takes them away again. The Exec= text built
 * from the install folder marks ownership: writing puts it into the entry, and a removal rebuilds
 * it and compares it with what EntryExec reads back from disk. Nothing is remembered between
 * calls, so both sides must build the same text. Link handling also edits mimeapps.list, through
 * text functions that leave file access to their callers.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/files.h"
#include "core/strings.h"
#include "platform/autostart.h"
#include "platform/desktop_entry.h"
#include "platform/paths.h"
#include "setup/desktop.h"
#include "setup/folders.h"
#include "setup/install.h"
#include "setup/running.h"

namespace quorvane::setup {

namespace {

// One argument of an Exec= line. A path of plain characters stands as it is (simple launchers split
// Exec= at blanks and know no quotes); any other is quoted.
std::string execArg(const std::string& arg) {
  // The empty string needs its own test, since all_of holds for an empty range. In /opt/My Apps/q
  // the blank fails the test, so the path is quoted as an argument first and that result is then
  // encoded as an entry value; the two escapes nest in this order.
  const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-' || c == '+' || c == ',' || c == '@';
  });
  return plain ? arg : platform::desktop_entry::EncodeValue(platform::desktop_entry::QuoteArg(arg));
}

// Removals compare against this exact text, so a change to its form makes entries already on disk
// look like another install's.
std::string programExec(const fs::path& folder) { return execArg((folder / kProgramFile).string()); }
std::string linkExec(const fs::path& folder) { return programExec(folder) + " --link %u"; }

// The mimeapps.list files of the user: the current place first, then the older one.
fs::path userMimeapps() {
  auto cfg = platform::ConfigHome();
  return cfg ? *cfg / "mimeapps.list" : fs::path();
}

// A file already gone counts as removed; errno is read only after unlink has failed.
bool removeFile(const fs::path& p) { return ::unlink(p.c_str()) == 0 || errno == ENOENT; }

// Deletes an entry file when its Exec= value is exactly `exec`.
void removeIfExec(const fs::path& path, const std::string& exec) {
  auto text = core::ReadFile(path, 1 << 20);
  if (text && detail::EntryExec(*text) == exec) (void)removeFile(path);
}

core::Error writeEntry(const fs::path& path, const std::string& text, unsigned mode) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return core::Error::New(path.parent_path().string() + ": " + ec.message());
  return WriteFile(path, text, mode);
}

// "[Name]" of a group header line, or empty.
std::string_view groupOf(std::string_view line) {
  // The size test guards front and back on an empty line. A bare [] yields an empty name and so
  // passes for an ordinary line. The result points into the caller's text.
  line = core::TrimSpace(line);
  if (line.size() >= 2 && line.front() == '[' && line.back() == ']') return line.substr(1, line.size() - 2);
  return {};
}

}  // namespace

fs::path ApplicationsDir() { return platform::DataHome() / "applications"; }
fs::path MenuEntryPath() { return ApplicationsDir() / kMenuEntryId; }
fs::path LinkEntryPath() { return ApplicationsDir() / kLinkEntryId; }

fs::path DesktopDir() {
  const fs::path home = platform::HomeDir();
  if (auto cfg = platform::ConfigHome()) {
    if (auto text = core::ReadFile(*cfg / "user-dirs.dirs", 1 << 16)) {
      for (const auto& line : core::Split(*text, "\n")) {
        std::string_view l = core::TrimSpace(line);
        if (!l.starts_with("XDG_DESKTOP_DIR=")) continue;
        // 16 is the length of XDG_DESKTOP_DIR=. From "$HOME/Work" the quotes go, then six
        // characters, leaving Work to join to the home folder; with its slash kept, the join would
        // discard home. Other relative values are passed over.
        std::string v(core::Trim(l.substr(16), "\""));
        if (v.starts_with("$HOME/")) return home / v.substr(6);
        if (v.starts_with("/")) return fs::path(v);
      }
    }
  }
  return home / "Desktop";
}

fs::path DesktopShortcutPath() { return DesktopDir() / kMenuEntryId; }

namespace detail {

// Serves both the menu entry and the desktop shortcut, so one Exec= comparison fits both. Path and
// Icon are encoded but not quoted, as argument quoting belongs to Exec= alone. The uninstall
// action has its own Exec= in a second group, which EntryExec skips.
std::string MenuEntryText(const fs::path& folder) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvane\n"
         "GenericName=Менеджер аддонов World of Warcraft\n"
         "Comment=Поиск, установка и обновление аддонов World of Warcraft\n"
         "Exec=" +
         programExec(folder) + "\nPath=" + platform::desktop_entry::EncodeValue(folder.string()) +
         "\nIcon=" + platform::desktop_entry::EncodeValue((folder / kIconFile).string()) +
         "\n"
         "Terminal=false\n"
         "Categories=Game;Utility;\n"
         "Keywords=WoW;Warcraft;addons;аддоны;\n"
         "Actions=uninstall;\n"
         "\n"
         "[Desktop Action uninstall]\n"
         "Name=Удалить Quorvane\n"
         "Exec=" +
         execArg((folder / kUninstallFile).string()) + " --uninstall\n";
}

std::string LinkEntryText(const fs::path& folder) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvane\n"
         "Comment=Ссылки quorvane:// для установки аддонов\n"
         "Exec=" +
         linkExec(folder) + "\nIcon=" + platform::desktop_entry::EncodeValue((folder / kIconFile).string()) +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" +
         std::string(kSchemeType) + ";\n";
}

// Returns the value still quoted and encoded, since callers compare it with freshly built text in
// the same form.
std::string EntryExec(std::string_view entry) {
  bool main_group = false;
  for (const auto& line : core::Split(entry, "\n")) {
    std::string_view l = line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (std::string_view g = groupOf(l); !g.empty()) {
      main_group = g == "Desktop Entry";
      continue;
    }
    if (!main_group) continue;
    auto eq = l.find('=');
    // The whole key is compared, so TryExec= does not pass; "Exec = /x" gives /x.
    if (eq == std::string_view::npos || core::TrimSpace(l.substr(0, eq)) != "Exec") continue;
    return std::string(core::TrimSpace(l.substr(eq + 1)));
  }
  return {};
}

// Copies the lines across and puts the entry in one place: over an existing line for the type, at
// the end of the group, or in a new group. The written flag makes sure it goes in once.
std::string WithDefault(std::string_view mimeapps, std::string_view type, std::string_view id) {
  const std::string entry = std::string(type) + "=" + std::string(id) + ";";
  std::vector<std::string> lines = core::Split(mimeapps, "\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::vector<std::string> out;
  bool in_defaults = false, seen_group = false, written = false;
  for (const auto& line : lines) {
    if (std::string_view g = groupOf(line); !g.empty()) {
      // The group ends here without a line for the type, so the entry goes in before the next
      // header.
      if (in_defaults && !written) {
        out.push_back(entry);
        written = true;
      }
      in_defaults = g == "Default Applications";
      seen_group = seen_group || in_defaults;
      out.push_back(line);
      continue;
    }
    auto eq = line.find('=');
    if (in_defaults && eq != std::string::npos && core::TrimSpace(std::string_view(line).substr(0, eq)) == type) {
      // Repeated lines for the type collapse into one entry at the first one's place.
      if (!written) out.push_back(entry);
      written = true;
      continue;
    }
    out.push_back(line);
  }
  // If the group was seen but nothing written, the text ended inside it, so appending still lands
  // in the right group.
  if (!written) {
    if (!seen_group) {
      if (!out.empty() && !out.back().empty()) out.emplace_back();
      out.emplace_back("[Default Applications]");
    }
    out.push_back(entry);
  }
  return core::Join(out, "\n") + "\n";
}

std::string WithoutHandler(std::string_view mimeapps, std::string_view type, std::string_view id) {
  if (mimeapps.empty()) return {};
  std::vector<std::string> lines = core::Split(mimeapps, "\n");
  bool trailing = !lines.empty() && lines.back().empty();
  if (trailing) lines.pop_back();
  std::vector<std::string> out;
  bool in_lists = false;
  for (const auto& line : lines) {
    if (std::string_view g = groupOf(line); !g.empty()) {
      in_lists = g == "Default Applications" || g == "Added Associations";
      out.push_back(line);
      continue;
    }
    auto eq = line.find('=');
    if (!in_lists || eq == std::string::npos || core::TrimSpace(std::string_view(line).substr(0, eq)) != type) {
      out.push_back(line);
      continue;
    }
    // Handlers other than id keep their order: from a.desktop;quorvane-link.desktop; only
    // a.desktop; is left. A line with none left is dropped.
    std::vector<std::string> kept;
    for (const auto& handler : core::Split(std::string_view(line).substr(eq + 1), ";")) {
      std::string_view h = core::TrimSpace(handler);
      if (!h.empty() && h != id) kept.emplace_back(h);
    }
    if (!kept.empty()) out.push_back(std::string(type) + "=" + core::Join(kept, ";") + ";");
  }
  std::string text = core::Join(out, "\n");
  return trailing || !text.empty() ? text + "\n" : text;
}

}  // namespace detail

core::Error RegisterLinks(const fs::path& folder) {
  // The entry file goes first, because the default set afterwards refers to it by file name.
  if (auto err = writeEntry(LinkEntryPath(), detail::LinkEntryText(folder), 0644)) return err;
  // xdg-mime knows each desktop's own way of keeping defaults; without it, the common file.
  auto made = RunCapture({"xdg-mime", "default", std::string(kLinkEntryId), std::string(kSchemeType)},
                         std::chrono::seconds(30));
  if (made) return {};
  fs::path list = userMimeapps();
  // With no config folder there is no file to fall back on, so the xdg-mime error is the one
  // reported.
  if (list.empty()) return made.error();
  auto text = core::ReadFile(list, 1 << 22);
  std::string updated = detail::WithDefault(text ? *text : "", kSchemeType, kLinkEntryId);
  std::error_code ec;
  fs::create_directories(list.parent_path(), ec);
  return WriteFile(list, updated, 0644);
}

core::Error WriteMenuEntry(const fs::path& folder) {
  return writeEntry(MenuEntryPath(), detail::MenuEntryText(folder), 0644);
}

core::Error WriteDesktopShortcut(const fs::path& folder) {
  // File managers start desktop files from the desktop only when they are marked executable.
  return writeEntry(DesktopShortcutPath(), detail::MenuEntryText(folder), 0755);
}

void RefreshAutostart(const fs::path& folder) { platform::autostart::RefreshFor((folder / kProgramFile).string()); }

void UnregisterLinks(const fs::path& folder) {
  auto text = core::ReadFile(LinkEntryPath(), 1 << 20);
  // A handler that another install registered since stays, with its association.
  if (!text || detail::EntryExec(*text) != linkExec(folder)) return;
  (void)removeFile(LinkEntryPath());
  // The association may sit in either list, so both are cleaned. Only a text that changed is
  // written back.
  for (const fs::path& list : {userMimeapps(), ApplicationsDir() / "mimeapps.list"}) {
    if (list.empty()) continue;
    auto current = core::ReadFile(list, 1 << 22);
    if (!current) continue;
    std::string updated = detail::WithoutHandler(*current, kSchemeType, kLinkEntryId);
    if (updated != *current) (void)WriteFile(list, updated, 0644);
  }
}

void RemoveShortcuts(const fs::path& folder) {
  removeIfExec(MenuEntryPath(), programExec(folder));
  removeIfExec(DesktopShortcutPath(), programExec(folder));
}

void UnregisterAutostart(const fs::path& folder) {
  (void)platform::autostart::RemoveFor((folder / kProgramFile).string());
}

}  // namespace quorvane::setup
