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
  std::string_view LinkFlagHelp;       // -h text of the link flag
  std::string_view AutostartFlagHelp;  // -h text of the autostart flag
  std::string_view WebView;            // the web view the window is built on, in its error texts
};

// This system's words.
const Words& DesktopWords();
// The words the page uses, as a JSON object ("inFileManager", "withSystem", "loginToSystem", "system").
void to_json(nlohmann::ordered_json& j, const Words& w);

}  // namespace quorvane::platform
