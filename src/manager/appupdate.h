// The program's own update: the update site's document of the newest version against the running
// one, the check of the setup program it offers, its download and verification into the cache's
// "update" folder, and its silent start over the current install.
//
// The setup program is trusted only through the update site: it must come from that site's own
// host under /releases/, carry a setup program's name, and match the size and SHA-256 that the
// document gives. A file that fails never gets its final name and is deleted.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quorvane::manager {

// The changes of one version.
struct AppChanges {
  std::string Version;             // "version"
  std::string Date;                // "date", left out when empty
  std::vector<std::string> Items;  // "items"
};

// What the program reports about its update.
struct AppRelease {
  std::string Current;              // "current": the running version
  std::string Latest;               // "latest": the document's version
  std::string Date;                 // "date" (left out when empty): its release date, as the site wrote it
  bool Newer = false;               // "newer": Latest is newer than Current
  std::string Page;                 // "page": the update site's address with a trailing "/"
  std::string Installer;            // "installer" (left out when empty): the setup program's address
  std::string SHA256;               // "sha256" (left out when empty): its expected digest, lower case
  std::int64_t Size = 0;            // "size" (left out when 0): its expected size, 0 when not given
  std::string Notes;                // "notes" (left out when empty), trimmed
  std::vector<AppChanges> Changes;  // "changes": the entries newer than Current, in the document's order
};

void to_json(nlohmann::ordered_json& j, const AppChanges& c);
void to_json(nlohmann::ordered_json& j, const AppRelease& r);

// The update document ("/latest.json" of the update site) as read. Members of the wrong type read
// as empty; a "changes" member that is not a list of change entries reads as no changes.
struct AppDocument {
  std::string Version;
  std::string Date;
  std::string Installer;
  std::string InstallerSHA256;
  std::int64_t InstallerSize = 0;
  std::string Notes;
  std::vector<AppChanges> Changes;
};
AppDocument readAppDocument(const nlohmann::json& doc);

// A verified setup program in the cache, and the release it installs.
struct AppDownload {
  AppRelease Release;
  std::filesystem::path Setup;
};

// The release as the program reports it, given its own version and the document.
AppRelease newAppRelease(std::string_view own, const AppDocument& doc);
// The setup program's file name, once its address and digest pass the rules.
core::Result<std::string> checkInstaller(const AppRelease& rel);
// The folder of the running install: the running program's own folder, when the setup program's
// uninstaller stands in it.
core::Result<std::filesystem::path> AppInstallDir();
// The file's SHA-256 in lower-case hexadecimal.
core::Result<std::string> fileSHA256(const std::filesystem::path& path);
// Starts the setup program silently over the install in `dir`, detached from this process, and
// returns without waiting; it stops this program, installs, and starts the new one (minimized
// when asked).
core::Error StartAppInstaller(const std::filesystem::path& setup, const std::filesystem::path& dir, bool minimized);

// Said where nothing can update the program (an endpoint without the update hook).
inline constexpr const char* kAppUpdateUnavailable = "обновление программы недоступно";

}  // namespace quorvane::manager
