// A fake GitHub on top of FakeSites: repositories with releases (release.json or flavor-named
// files), tags, commits and topics, the live repository search, /rate_limit, release and source
// archive downloads (redirected to the file hosts, as GitHub does), and the community catalogue.
// API answers carry ETags and a request whose If-None-Match matches gets 304; the API can be
// switched to a rate limit (403 or 429 with X-RateLimit-Remaining: 0) or to accepting one token.
//
//   FakeGitHub gh(fake);
//   gh.Add({.fullName = "example/HotkeyHalo",
//           .releases = {{.tag = "v2.8.3", .assets = {{.name = "HotkeyHalo-v2.8.3.zip", .body = zip},
//                                                     FakeGitHub::ReleaseJSON({{"HotkeyHalo-v2.8.3.zip",
//                                                     {"mainline"}}})}}}});
//   gh.SetCatalogue({{.fullName = "example/HotkeyHalo", .flavors = "mainline", .curseID = "1234"}});
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/fakesites.h"

namespace quorvane::testkit {

struct GitHubAsset {
  std::string name;
  std::string body{};  // what its download gives
  std::string state = "uploaded";
  std::int64_t id = 0;  // 0: the model numbers it
};

struct GitHubRelease {
  std::string tag;
  std::string name{};  // the tag when empty
  bool draft = false;
  bool prerelease = false;
  std::string published = "2026-11-02T18:03:45Z";
  std::string body{};
  std::vector<GitHubAsset> assets{};
};

struct GitHubRepo {
  std::string fullName;  // "owner/repo"
  std::string description{};
  std::int64_t stars = 0;
  std::vector<std::string> topics{};
  std::string pushedAt = "2026-11-02T18:00:59Z";
  std::string defaultBranch = "main";
  std::string commitSha = "8f2c1e0d9b7a6c5e4d3c2b1a0f9e8d7c6b5a4f3e";
  std::string commitDate = "2026-11-02T18:00:59Z";
  std::vector<GitHubRelease> releases{};  // newest first
  std::string sourceZip{};                // served for the source archives of tags and commits
};

// One line of the community catalogue; empty fields stay empty columns.
struct CatalogueRow {
  std::string fullName;
  std::string name{};  // the repository part of fullName when empty
  std::string description{};
  std::string lastUpdated = "2026-01-21T18:03:37+00:00";
  std::string flavors{};  // comma-separated, as the catalogue writes them
  std::string curseID{};
  std::string wagoID{};
  std::string wowiID{};
  std::string lastSeen = "2026-02-22T13:22:07.967837+00:00";  // when the catalogue last looked
};

class FakeGitHub {
 public:
  explicit FakeGitHub(FakeSites& sites);
  ~FakeGitHub();
  FakeGitHub(const FakeGitHub&) = delete;
  FakeGitHub& operator=(const FakeGitHub&) = delete;

  // Adds a repository, or replaces the one of the same name (letter case ignored).
  void Add(GitHubRepo repo);
  void Remove(const std::string& full_name);

  // A release.json asset: each file with the packager's flavor words ("mainline", "classic", ...);
  // nolib files are listed with "nolib": true.
  static GitHubAsset ReleaseJSON(const std::vector<std::pair<std::string, std::vector<std::string>>>& files,
                                 const std::vector<std::string>& nolib_files = {});

  // The catalogue CSV with the real header, fields quoted where they must be.
  static std::string CatalogueCSV(const std::vector<CatalogueRow>& rows);
  void SetCatalogue(const std::vector<CatalogueRow>& rows);
  void SetCatalogueText(std::string csv);
  // The catalogue's address answers with this status (0: served again).
  void SetCatalogueStatus(int status);

  // Every API request is refused with this status and X-RateLimit-Remaining: 0 (0: served again).
  void SetRateLimited(int status = 403);
  // Only this token is accepted (empty: any or none); another one gets 401. /rate_limit
  // reports limit for a token and 60 without one.
  void SetToken(std::string token, int limit = 5000);

  // API answers so far: with a body, and 304 Not Modified.
  int Full() const;
  int NotModified() const;
  void ResetCounts();

  // Where the model serves: the API host, the catalogue's host and path.
  std::string APIHost() const;
  std::string CatalogueHost() const;
  std::string CataloguePath() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with the routes
};

}  // namespace quorvane::testkit
