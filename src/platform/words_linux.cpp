#include <nlohmann/json.hpp>

#include "platform/words.h"

namespace quorvane::platform {

const Words& DesktopWords() {
  static const Words words{
      .InFileManager = "в файловом менеджере",
      .WithSystem = "вместе с системой",
      .LoginToSystem = "входа в систему",
      .System = "Linux",
      // The session's own list of programs started at login (it honours a switched-off entry).
      .StartupManager = "в настройках автозапуска рабочего стола",
      .AddOnsPath = "Interface/AddOns",
      .ZipPathExample = "/home/Имя/Загрузки/Addon.zip",
      // File managers hand a copied file to a text box as its path (or its file address).
      .CopyPathHint = "в файловом менеджере: скопируйте файл и вставьте его в поле поиска",
      .LinkFlagHelp = "a quorvane:// link to open (the desktop passes it when a link is clicked)",
      .AutostartFlagHelp =
          "a start with the desktop session: into the tray, the window loaded once the system has settled",
      .WebView = "WebKitGTK",
      .AppMenu = "меню приложений",
      .RecordWrite = "запись сведений об установке",
      .WritableFolder = "папку в своей домашней папке",
      .FullPathExample = "~/Games/Quorvane",
      .SystemNeeded = "Нужен Linux с графическим рабочим столом.",
  };
  return words;
}

void to_json(nlohmann::ordered_json& j, const Words& w) {
  j = nlohmann::ordered_json::object();
  j["inFileManager"] = w.InFileManager;
  j["withSystem"] = w.WithSystem;
  j["loginToSystem"] = w.LoginToSystem;
  j["system"] = w.System;
  j["startupManager"] = w.StartupManager;
  j["addonsPath"] = w.AddOnsPath;
  j["zipPathExample"] = w.ZipPathExample;
  j["copyPathHint"] = w.CopyPathHint;
}

}  // namespace quorvane::platform
