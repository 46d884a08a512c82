// The settings and the record of installed packages: two JSON files in the settings folder, kept
// in memory under one lock, handed out as copies, written atomically on every change.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "platform/lock.h"

namespace quorvane::config {

// The site ids in their default order.
const std::vector<std::string>& KnownSources();

// "settings.json".
struct Settings {
  std::string WoWRoot;                      // empty: find the game automatically
  std::string Client;                       // client folder name; empty: the default choice
  std::string Channel;                      // "stable", "beta" or "alpha"
  std::vector<std::string> Sources;         // the five site ids, the user's order first
  std::vector<std::string> Disabled;        // site ids switched off
  std::map<std::string, std::string> Keys;  // site id -> protected key
  int CheckEvery = 0;                       // minutes; 0 default (30), -1 never
  std::optional<bool> CloseToTray;          // unset means true
  std::string MCPToken;                     // protected

  int CheckMinutes() const;
  bool TrayOnClose() const;
};

struct Package {
  std::string Source{};
  std::string ID{};
  std::string Name{};
  std::string URL{};
  std::vector<std::string> Folders{};
  std::string Version{};
  std::string FileID{};
  core::Time InstalledAt = core::ZeroTime();
};

// What the program installed in one client.
struct InstallState {
  std::vector<Package> Packages{};
  std::vector<std::string> Ignored{};  // addon keys whose updates the user ignores
};

// "state.json".
struct State {
  std::map<std::string, InstallState> Installs;  // install key -> record
};

void to_json(nlohmann::ordered_json& j, const Settings& s);
void to_json(nlohmann::ordered_json& j, const Package& p);
void to_json(nlohmann::ordered_json& j, const InstallState& s);
void to_json(nlohmann::ordered_json& j, const State& s);
// Lenient readers: members of the wrong type and unknown members are skipped, never thrown.
void from_json(const nlohmann::json& j, Settings& s);
void from_json(const nlohmann::json& j, Package& p);
void from_json(const nlohmann::json& j, InstallState& s);
void from_json(const nlohmann::json& j, State& s);

// Keeps each known id once, in the stored order, then appends the missing ones in default order.
void NormalizeSources(std::vector<std::string>& sources);

// The key of a client's record: the folder path cleaned and lower-cased, so that one folder
// written in several ways maps to one record.
std::string InstallKey(std::string_view folder);

class Store {
 public:
  // Opens the store in `dir`, or in the user's configuration and cache folders when `dir` is
  // empty, and reads both records. Missing or unreadable files leave the defaults. Nothing is
  // written before Claim.
  static core::Result<std::shared_ptr<Store>> Open(const std::string& dir);
  // Takes the settings folder for this process, for as long as it runs: two copies of the program
  // never write the same records. Fails when another copy holds it. A file that could not be
  // decoded at open is kept beside itself with ".broken" appended before anything replaces it.
  core::Error Claim();

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string Dir;       // holds settings.json and state.json
  const std::string CacheDir;  // other parts keep their files here

  // A copy of the settings; Keys is left empty (keys are read through Key).
  config::Settings Settings() const;
  // Changes the settings under the lock and writes them. `fn` must not call back into the store.
  core::Error Update(const std::function<void(config::Settings&)>& fn);
  // The plain key of a site; empty when none is stored or it cannot be opened.
  std::string Key(std::string_view site) const;
  // Stores a site's key protected (blanks around it trimmed); an empty value removes it.
  core::Error SetKey(std::string_view site, std::string_view value);
  // The MCP token, made and stored on first use.
  core::Result<std::string> MCPToken();
  // A copy of a client's record (empty when none).
  InstallState Install(std::string_view folder) const;
  // Changes a client's record (made when missing) under the lock and writes the state.
  core::Error UpdateInstall(std::string_view folder, const std::function<void(InstallState&)>& fn);

 private:
  Store(std::string dir, std::string cache_dir);
  core::Error claimedLocked() const;
  core::Error writeSettingsLocked(const config::Settings& next);
  core::Error writeStateLocked(const State& next);

  mutable std::mutex mu_;
  config::Settings settings_;
  State state_;
  std::optional<platform::FolderLock> lock_;
  std::vector<std::pair<std::filesystem::path, std::string>> broken_;  // kept at Claim
};

}  // namespace quorvane::config
