// A change of the settings as the page (and later an assistant) asks for it: every field is
// optional, an absent one leaves that setting alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::manager {

struct SettingsChange {
  std::optional<std::string> WoWRoot;
  std::optional<std::string> Client;
  std::optional<std::string> Channel;
  std::optional<std::vector<std::string>> Sources;
  std::optional<std::vector<std::string>> Disabled;
  std::optional<std::map<std::string, std::string>> Keys;
  std::optional<std::int64_t> CheckEvery;
  std::optional<bool> Autostart;
  std::optional<bool> CloseToTray;
};

}  // namespace quorvane::manager
