// The words of the desktop the program runs on, in the texts that name it ("в Проводнике" on one
// system is "в файловом менеджере" on another). Every such text takes its words from here, so each
// system's wording lives in one place: words_linux.cpp beside a future words_win.cpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace quorvane::platform {

struct Words {
  std::string_view InFileManager;      // "в Проводнике": where a folder is shown
  std::string_view WithSystem;         // "вместе с Windows": starting at login
  std::string_view LoginToSystem;      // "входа в Windows": the moment of login
  std::string_view System;             // "Windows": the system itself, in a sentence
  std::string_view StartupManager;     // where programs started at login are switched off
  std::string_view AddOnsPath;         // "Interface\AddOns": a client's addon folder, as a path
  std::string_view ZipPathExample;     // "C:\Users\Имя\Downloads\Addon.zip": a zip archive's full path
  std::string_view CopyPathHint;       // how the file manager copies a file's path
  std::string_view LinkFlagHelp;       // -h text of the link flag
  std::string_view AutostartFlagHelp;  // -h text of the autostart flag
  std::string_view WebView;            // the web view the window is built on, in its error texts
  // The setup program's texts.
  std::string_view AppMenu;          // "меню «Пуск»": where the program's shortcut is found
  std::string_view RecordWrite;      // "запись в реестр": writing what describes the install
  std::string_view WritableFolder;   // "папку вне Program Files": a folder the user may install into
  std::string_view FullPathExample;  // "D:\\Quorvane": an example of a full folder path
  std::string_view SystemNeeded;     // "Нужна Windows 10 или 11.": what the program needs to run
};

// This system's words.
const Words& DesktopWords();
// The words the page uses, as a JSON object ("inFileManager", "withSystem", "loginToSystem", "system",
// "startupManager", "addonsPath", "zipPathExample", "copyPathHint").
void to_json(nlohmann::ordered_json& j, const Words& w);

}  // namespace quorvane::platform
