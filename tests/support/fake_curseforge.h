// A fake CurseForge on top of FakeSites: projects with files for several editions of the game,
// served in the site's own shapes by the API host (search, projects, files, the two batch
// requests, descriptions, categories, the game) and by the two file hosts, with the site's key
// rules: the API refuses a request without the right "x-api-key" with 403, the file hosts with
// 401.
//
//   FakeSites fake;
//   FakeCurseForge cf(fake);
//   cf.Add({.id = 345678, .name = "Satchel Sorter", .slug = "satchel-sorter",
//           .files = {{.id = 7301234, .displayName = "v3.4.1", .types = {517}}}});
//   fake.Install();  // the key the site takes is FakeCurseForge::kKey unless SetKey says otherwise
//
// A file's archive is served at its default address to requests with the key; it is built from
// the project's folders (each with a .toc naming the file's version and the project) unless the
// file brings its own bytes. Everything may be changed while requests run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fakesites.h"

namespace quorvane::testkit {

// One file of a project.
struct CFFile {
  std::int64_t id = 0;
  std::string displayName{};  // empty: the file name
  std::string fileName{};     // empty: "File<id>.zip"
  int releaseType = 1;        // 1 release, 2 beta, 3 alpha
  std::string fileDate = "2026-11-18T08:59:07.617Z";
  std::vector<std::int64_t> types{517};  // the editions the file is for (gameVersionTypeId)
  bool alternative = false;              // "exposeAsAlternative"
  bool indexed = true;                   // may stand in "latestFilesIndexes" (as the newest of its edition and type)
  bool inLatest = true;                  // stands in "latestFiles"
  bool served = true;                    // the file requests hand it out (false: an index names a file that is gone)
  std::optional<std::string> downloadUrl{};  // default: the file host's address; "" is written as null
  std::string zip{};                         // archive bytes; empty: one is built from the project's folders
};

struct CFProject {
  std::int64_t id = 0;
  std::string name{};
  std::string slug{};
  std::string summary{};
  std::string author = "Quillfeather";
  std::int64_t gameId = 1;
  std::optional<bool> allowModDistribution = true;  // false: no file gets a download address
  std::int64_t downloads = 0;
  std::int64_t likes = 0;
  std::string dateModified = "2026-11-18T09:02:41.13Z";
  std::string websiteUrl{};  // default: the project's page by its slug; "-" leaves it empty
  bool logo = true;
  std::vector<std::int64_t> categories{};
  std::string description{};               // HTML; empty: the summary in a paragraph
  std::vector<std::string> screenshots{};  // full-size addresses; thumbnails are derived from them
  std::vector<std::string> folders{};      // folders of the built archives; none: the name without blanks
  std::vector<CFFile> files{};
};

struct CFCategory {
  std::int64_t id = 0;
  std::string name{};
  std::int64_t parent = 0;
  bool isClass = false;
  std::string icon{};
};

class FakeCurseForge {
 public:
  static constexpr const char* kKey = "TEST-KEY";
  static constexpr const char* kAPIHost = "api.curseforge.com";

  explicit FakeCurseForge(FakeSites& sites, std::string key = kKey);
  ~FakeCurseForge();
  FakeCurseForge(const FakeCurseForge&) = delete;
  FakeCurseForge& operator=(const FakeCurseForge&) = delete;

  // A project (one with the same id is replaced) or a category.
  void Add(CFProject p);
  void AddCategory(CFCategory c);
  void Remove(std::int64_t id);

  // ---- Switches ----
  // The key the site takes.
  void SetKey(std::string key);
  // Search answers 403 whatever the key (a new key that search does not take yet).
  void RefuseSearch(bool on = true);
  // Project and file requests answer 403 whatever the key (a key the site knows but does not yet
  // let read projects).
  void RefuseProjects(bool on = true);
  // Every request to the API host gets this reply instead (a site that is down or answers
  // garbage), until Override(std::nullopt).
  void Override(std::optional<Reply> reply);

  // ---- The site's shapes, for tests that take them apart ----
  // The project as the API writes it (one member of "data").
  std::string ProjectJSON(std::int64_t id) const;
  // The default download address of a file.
  static std::string FileAddress(const CFFile& f);
  // The archive served for a file of a project (the built one when the file brings none).
  std::string Archive(std::int64_t project, std::int64_t file) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with the routes, which may outlive a request
};

}  // namespace quorvane::testkit
