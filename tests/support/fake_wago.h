// A fake Wago Addons on FakeSites: projects with their files per game version and channel,
// served in the site's own shapes under the real host, behind the subscriber key.
//
//   FakeWago wago(fake);                       // accepts the key "TEST-KEY"
//   wago.Add({.id = "rNkq7z6L", .slug = "hotkey-halo", .name = "Hotkey Halo",
//             .folders = {"HotkeyHalo"},
//             .files = {{"retail", {{"stable", {.label = "v2.8.3"}}}}}});
//   ... search, project, and download requests now answer; a wrong or missing key gets 401.
//
// The archive of a file is built from the project's folders (each with a .toc naming the
// file's version and the project) unless the file brings its own bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fakesites.h"

namespace quorvane::testkit {

struct WagoFile {
  std::string label{};                                  // the version shown, "v2.8.3"
  std::string created = "2026-11-02T18:03:45.000000Z";  // "created_at", as the site writes it
  std::string changelog{};
  std::string zip{};     // archive bytes; empty: one is built from the project's folders
  bool pending = false;  // the download answers the site's page about moderation
};

struct WagoProject {
  std::string id{};  // eight letters and digits, "rNkq7z6L"
  std::string slug{};
  std::string name{};
  std::string summary{};
  std::vector<std::string> authors{};
  std::int64_t downloads = 0;
  std::vector<std::string> folders{};  // folders of the built archive; none: the name without blanks
  // game version ("retail", "classic", "bc", "mop", "forever") -> channel ("stable", "beta",
  // "alpha") -> file
  std::map<std::string, std::map<std::string, WagoFile>> files{};
};

class FakeWago {
 public:
  static constexpr const char* kHost = "addons.wago.io";
  static constexpr const char* kAPI = "/api/external";

  explicit FakeWago(FakeSites& sites, std::string key = "TEST-KEY");
  ~FakeWago();
  FakeWago(const FakeWago&) = delete;
  FakeWago& operator=(const FakeWago&) = delete;

  // Adds a project, or replaces the one with the same id.
  void Add(WagoProject p);
  void Remove(const std::string& id);
  // The key the site accepts from now on; with an empty one every request is refused.
  void SetKey(std::string key);
  // Every request (downloads included) gets this reply instead, until called with nothing.
  void Fail(std::optional<Reply> reply);

  // Where a file is downloaded from.
  static std::string DownloadURL(const std::string& id, const std::string& game_version, const std::string& channel);
  // The archive served for a file (the built one when the file brings none).
  std::string Archive(const std::string& id, const std::string& game_version, const std::string& channel) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::testkit
