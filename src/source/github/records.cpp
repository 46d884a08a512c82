/*
 * Copies GitHub's JSON into plain structs, with no network access and no error path. Each reader
 * starts from a default-constructed result and fills what it finds, so an answer of the wrong
 * shape gives an empty or partly filled record. Nothing is filtered by meaning: drafts,
 * prereleases and assets in any state are passed on with their flags.
 */
#include "source/github/records.h"

#include "core/json.h"

namespace quorvane::source {

ghRepo readRepo(const core::Value& j) {
  ghRepo r;
  r.FullName = core::GetString(j, "full_name");
  r.Name = core::GetString(j, "name");
  r.Description = core::GetString(j, "description");
  r.HTMLURL = core::GetString(j, "html_url");
  r.Stars = core::GetInt(j, "stargazers_count");
  r.PushedAt = core::GetTime(j, "pushed_at");
  r.DefaultBranch = core::GetString(j, "default_branch");
  r.Topics = core::GetStrings(j, "topics");
  // The owner's fields sit one level down; without an owner, Owner and Avatar stay empty and the
  // rest of the record still counts.
  if (const core::Value* owner = core::Find(j, "owner")) {
    r.Owner = core::GetString(*owner, "login");
    r.Avatar = core::GetString(*owner, "avatar_url");
  }
  return r;
}

std::vector<ghRelease> readReleases(const core::Value& j) {
  std::vector<ghRelease> out;
  // An error object in place of the list ends here as "no releases".
  if (!j.is_array()) return out;
  for (const core::Value& e : j) {
    if (!e.is_object()) continue;
    ghRelease r;
    r.Tag = core::GetString(e, "tag_name");
    r.Name = core::GetString(e, "name");
    r.Draft = core::GetBool(e, "draft");
    r.Prerelease = core::GetBool(e, "prerelease");
    r.Published = core::GetTime(e, "published_at");
    r.Body = core::GetString(e, "body");
    // A release without an asset list is still returned, with Assets empty.
    if (const core::Value* assets = core::Find(e, "assets"); assets && assets->is_array()) {
      for (const core::Value& a : *assets) {
        if (!a.is_object()) continue;
        r.Assets.push_back({.ID = core::GetInt(a, "id"),
                            .Name = core::GetString(a, "name"),
                            .State = core::GetString(a, "state"),
                            .DownloadURL = core::GetString(a, "browser_download_url")});
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

ghReleaseJSON readReleaseJSON(const core::Value& j) {
  ghReleaseJSON out;
  const core::Value* releases = core::Find(j, "releases");
  if (!releases || !releases->is_array()) return out;
  for (const core::Value& e : *releases) {
    if (!e.is_object()) continue;
    ghReleaseJSON::File f;
    f.Name = core::GetString(e, "filename");
    f.NoLib = core::GetBool(e, "nolib");
    if (const core::Value* meta = core::Find(e, "metadata"); meta && meta->is_array()) {
      // Each metadata entry adds one flavor, so an entry without a readable "flavor" adds an empty
      // string.
      for (const core::Value& m : *meta) f.Flavors.push_back(core::GetString(m, "flavor"));
    }
    out.Releases.push_back(std::move(f));
  }
  return out;
}

}  // namespace quorvane::source
