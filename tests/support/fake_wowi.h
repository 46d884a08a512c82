// A fake WoWInterface on FakeSites: the site's file list, category list and file details in its
// own shapes under the real API host, and the archives on the file host, each with the MD5 the
// details name.
//
//   FakeWoWInterface wowi(fake);
//   wowi.Add({.id = "24871", .name = "Hotkey Halo", .version = "v2.8.3",
//             .folders = {"HotkeyHalo", "HotkeyHalo_Config"}});
//   ... GET https://api.mmoui.com/v3/game/WOW/filelist.json lists it, its details name its
//   archive on https://cdn.wowinterface.com/downloads/getfile.php?id=24871.
//
// The archive is built from the project's folders (each with a .toc naming the version and the
// project) unless the project brings its own bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fakesites.h"

namespace quorvane::testkit {

struct WoWIProject {
  std::string id{};  // "UID", decimal digits
  std::string name{};
  std::string author = "Brindlewick";
  std::string version{};
  std::vector<std::string> compatibility{"12.1.5"};  // game versions the author marked
  std::vector<std::string> folders{};                // "UIDir"; none: the name without blanks
  std::string category = "19";
  std::int64_t date = 1'793'564'625'000;  // "UIDate", milliseconds
  std::int64_t downloads = 100;
  std::int64_t monthly = 10;
  std::int64_t favorites = 1;
  std::string fileName{};    // empty: the first folder, "-", the version and ".zip"
  std::string interface {};  // of the built archive's .toc files; empty: "120105"
  bool pending = false;      // the download answers the site's page about moderation
  std::string description{};
  std::string changelog{};
  std::string zip{};  // archive bytes; empty: one is built from the folders
};

class FakeWoWInterface {
 public:
  static constexpr const char* kAPIHost = "api.mmoui.com";
  static constexpr const char* kAPI = "/v3/game/WOW";
  static constexpr const char* kFileHost = "cdn.wowinterface.com";

  explicit FakeWoWInterface(FakeSites& sites);
  ~FakeWoWInterface();
  FakeWoWInterface(const FakeWoWInterface&) = delete;
  FakeWoWInterface& operator=(const FakeWoWInterface&) = delete;

  // Adds a project, or replaces the one with the same id; the list keeps the order of adding.
  void Add(WoWIProject p);
  void Remove(const std::string& id);
  // Every request to the API host (not the file host) gets this reply instead, until called
  // with nothing.
  void Fail(std::optional<Reply> reply);

  static std::string DownloadURL(const WoWIProject& p);
  // The archive served for a project (the built one when it brings none).
  std::string Archive(const std::string& id) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::testkit
