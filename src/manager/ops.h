// Records and errors of the operations that change an AddOns folder.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "config/store.h"
#include "core/error.h"

namespace quorvane::manager {

struct InstallResult {
  std::string Name;
  std::string Version;
  std::vector<std::string> Folders;
  std::string Backup;  // left out of JSON when empty
  std::string Note;    // left out of JSON when empty
};
void to_json(nlohmann::ordered_json& j, const InstallResult& r);

// The archive holds no folder for the client's flavor (the page may install it anyway).
struct IncompatibleError {
  std::string Flavor;
  std::vector<archive::Root> Roots;
  std::string Text() const;
};
core::Error Incompatible(IncompatibleError e);

// The archive holds an author's source code, not a packaged release.
struct UnpackagedError {
  std::string Marker;
  std::string Text() const;
};
core::Error Unpackaged(UnpackagedError e);

inline const core::Sentinel ErrNoAddons{"в архиве не найдено аддонов (нет файлов .toc)"};

// Labels of backup folders: the first non-blank text, made safe for a folder name.
std::string safeLabel(const std::vector<std::string>& texts);
// "рабочая копия git" or "ссылка на другую папку".
std::string protectedText(const std::string& reason);
// The first text that is not blank, untrimmed.
std::string firstNonEmpty(const std::vector<std::string>& texts);
// 12 lower-case hex characters from the secure random source.
std::string randomName();
// Every record loses these folders (folder keys); records left without folders go.
void dropFolders(config::InstallState& s, const std::set<std::string>& folder_keys);

// Runs a function when the scope ends, whatever the outcome.
class Cleanup {
 public:
  explicit Cleanup(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~Cleanup() { fn_(); }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  std::function<void()> fn_;
};
// Removes a work folder with its contents, then the staging folder when that is empty.
Cleanup stagingCleanup(std::string work, std::string staging);

}  // namespace quorvane::manager
