#include <nlohmann/json.hpp>

#include "platform/words.h"

namespace quorvane::platform {

const Words& DesktopWords() {
  static const Words words{
      .InFileManager = "в файловом менеджере",
      .WithSystem = "вместе с системой",
      .LoginToSystem = "входа в систему",
      .System = "Linux",
      .LinkFlagHelp = "a quorvane:// link to open (the desktop passes it when a link is clicked)",
      .AutostartFlagHelp =
          "a start with the desktop session: into the tray, the window loaded once the system has settled",
      .WebView = "WebKitGTK",
  };
  return words;
}

void to_json(nlohmann::ordered_json& j, const Words& w) {
  j = nlohmann::ordered_json::object();
  j["inFileManager"] = w.InFileManager;
  j["withSystem"] = w.WithSystem;
  j["loginToSystem"] = w.LoginToSystem;
  j["system"] = w.System;
}

}  // namespace quorvane::platform
