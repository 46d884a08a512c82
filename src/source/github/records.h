// GitHub's answers as the adapter reads them (field names are GitHub's). Read leniently: a
// missing member or one of another type gives the empty value.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/time.h"

namespace quorvane::source {

struct ghRepo {
  std::string FullName{};  // "full_name"
  std::string Name{};
  std::string Description{};
  std::string HTMLURL{};   // "html_url"
  std::int64_t Stars = 0;  // "stargazers_count"
  core::Time PushedAt = core::ZeroTime();
  std::string DefaultBranch{};
  std::vector<std::string> Topics{};
  std::string Owner{};   // "owner" {"login"}
  std::string Avatar{};  // "owner" {"avatar_url"}
};

struct ghAsset {
  std::int64_t ID = 0;
  std::string Name{};
  std::string State{};
  std::string DownloadURL{};  // "browser_download_url"
};

struct ghRelease {
  std::string Tag{};  // "tag_name"
  std::string Name{};
  bool Draft = false;
  bool Prerelease = false;
  core::Time Published = core::ZeroTime();
  std::string Body{};
  std::vector<ghAsset> Assets{};
};

// The packager's release.json: which file of a release serves which flavors.
struct ghReleaseJSON {
  struct File {
    std::string Name{};  // "filename"
    bool NoLib = false;
    std::vector<std::string> Flavors{};  // "metadata" [{"flavor"}]
  };
  std::vector<File> Releases{};
};

ghRepo readRepo(const nlohmann::json& j);
// Elements that are no objects are left out.
std::vector<ghRelease> readReleases(const nlohmann::json& j);
ghReleaseJSON readReleaseJSON(const nlohmann::json& j);

}  // namespace quorvane::source
