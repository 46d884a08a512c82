/*
 * Answers requests for GitHub's API, web pages, file hosts and addon catalogue from repositories
 * held in memory. The constructor routes each host to a handler in Impl, and the test changes what
 * they serve through Add, Remove and the setters. A download runs through several handlers: the
 * API lists a web address, the web host redirects to a file host, and that one returns the bytes.
 * One mutex guards the state shared by handlers and test. Counters tell full API answers from
 * those the client already held, so a test can check its caching.
 */
#include "support/fake_github.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>

#include "core/endpoints.h"
#include "core/strings.h"
#include "core/url.h"

namespace quorvane::testkit {

namespace {

using json = nlohmann::ordered_json;

// A weak ETag made from the body alone: any change to the JSON is expected to change it, and equal
// bodies share it. std::hash is only sure to repeat within one run, so tags must not be stored
// across runs.
std::string etagOf(const std::string& body) { return "W/\"" + std::to_string(std::hash<std::string>{}(body)) + "\""; }

std::string lower(std::string_view s) { return core::ToLowerASCII(s); }

std::string csvField(const std::string& s) {
  // Fields without a comma, quote or line break go out bare. Otherwise the field is quoted and
  // inner quotes doubled: a "b", c becomes "a ""b"", c".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// dump() throws on text that is not valid UTF-8, so repository fields must be UTF-8.
Reply jsonReply(const json& j, int status = 200) { return Reply{.status = status, .body = j.dump()}; }

Reply notFound() {
  return jsonReply({{"message", "Not Found"}, {"documentation_url", "https://docs.github.com/rest"}}, 404);
}

}  // namespace

// The entry points api, web, objects, codeload and catalogueReply take the lock; the helpers they
// call rely on it being held. The mutex is not recursive, so a helper that locked again would
// deadlock.
struct FakeGitHub::Impl {
  mutable std::mutex mu;
  std::map<std::string, GitHubRepo> repos;  // by lower-cased full name
  // Ids must be unique across all repositories, because objects() finds a file by its id alone.
  std::int64_t nextAsset = 301000001;
  std::string catalogue;
  // Zero serves the catalogue; any other value is the status sent in its place.
  int catalogueStatus = 0;
  // Zero means no limit; otherwise the status with which every API request is refused.
  int limited = 0;
  // While empty, any Authorization header is accepted.
  std::string token;
  int tokenLimit = 5000;
  // Counts 200 answers of tagged() and search(); /rate_limit, errors and file downloads are left
  // out.
  int full = 0;
  int notModified = 0;

  // Set in the constructor before any route exists and not changed later, so they may be read
  // without the lock.
  std::string apiHost, apiPrefix, webHost, webBase, catHost, catPath;

  // ---- Shapes ----

  json repoJSON(const GitHubRepo& r) const {
    const std::string owner = r.fullName.substr(0, r.fullName.find('/'));
    // Derived from the name, so the id stays the same within a run when the repository is added
    // again with other contents.
    return {{"id", std::hash<std::string>{}(r.fullName) % 1000000000},
            {"name", r.fullName.substr(r.fullName.find('/') + 1)},
            {"full_name", r.fullName},
            {"private", false},
            {"owner", {{"login", owner}, {"avatar_url", "https://avatars.githubusercontent.com/u/1234567?v=4"}}},
            {"html_url", webBase + "/" + r.fullName},
            {"description", r.description},
            {"pushed_at", r.pushedAt},
            {"stargazers_count", r.stars},
            {"archived", false},
            {"default_branch", r.defaultBranch},
            {"topics", r.topics}};
  }

  json releasesJSON(const GitHubRepo& r) const {
    json out = json::array();
    for (const auto& rel : r.releases) {
      json assets = json::array();
      for (const auto& a : rel.assets) {
        // The size is the real length of the body that objects() serves. The address must split
        // into the six parts web() expects, so a tag or file name must hold no slash.
        assets.push_back(
            {{"id", a.id},
             {"name", a.name},
             {"label", ""},
             {"content_type", a.name.ends_with(".json") ? "application/json" : "application/zip"},
             {"state", a.state},
             {"size", a.body.size()},
             {"browser_download_url", webBase + "/" + r.fullName + "/releases/download/" + rel.tag + "/" + a.name}});
      }
      // Releases keep the order in which the test gave them, drafts included.
      out.push_back({{"tag_name", rel.tag},
                     {"name", rel.name.empty() ? rel.tag : rel.name},
                     {"draft", rel.draft},
                     {"prerelease", rel.prerelease},
                     {"published_at", rel.published},
                     {"assets", std::move(assets)},
                     {"body", rel.body}});
    }
    return out;
  }

  // ---- API ----

  // Rate limits and refused tokens come before any answer.
  std::optional<Reply> refused(const FakeRequest& r) const {
    // Checked before the token, so a limited server answers with the limit even when the token is
    // wrong.
    if (limited) {
      return Reply{
          .status = limited,
          .body = R"({"message": "API rate limit exceeded for 127.0.0.1."})",
          .headers = {{"X-RateLimit-Limit", "60"}, {"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Resource", "core"}}};
    }
    const std::string auth = r.Header("Authorization");
    // A request without the header passes even when a token is set; only a wrong one is refused.
    if (!token.empty() && !auth.empty() && auth != "Bearer " + token) {
      return Reply{.status = 401, .body = R"({"message": "Bad credentials"})"};
    }
    return std::nullopt;
  }

  // A body with its ETag; counted as a full answer or a 304 by the request's If-None-Match.
  Reply tagged(const FakeRequest& r, const json& j) {
    Reply reply = jsonReply(j);
    reply.etag = etagOf(reply.body);
    // An exact comparison: a list of tags or a * counts as a full answer. The reply built here
    // keeps status 200 and its body either way.
    if (r.Header("If-None-Match") == reply.etag) {
      ++notModified;
    } else {
      ++full;
    }
    return reply;
  }

  Reply api(const FakeRequest& r) {
    std::lock_guard lock(mu);
    if (auto no = refused(r)) return *no;
    // The route only matches paths that begin with apiPrefix, which keeps substr in range.
    std::string path = r.Path.substr(apiPrefix.size());
    if (path == "/rate_limit") {
      // The header's presence decides: without it the limit is 60 and 59 remain, with it
      // tokenLimit applies, 4999 remaining of the default 5000.
      const int limit = r.HasHeader("Authorization") ? tokenLimit : 60;
      json core = {{"limit", limit}, {"used", 1}, {"remaining", limit - 1}, {"reset", 1795000000}};
      return jsonReply({{"resources", {{"core", core}}}, {"rate", core}});
    }
    if (path == "/search/repositories") return search(r);
    if (!path.starts_with("/repos/")) return notFound();
    // Seven is the length of "/repos/", so /repos/Foo/Bar/releases gives Foo, Bar, releases. The
    // lookup below ignores case, like the keys.
    auto parts = core::Split(path.substr(7), "/");
    if (parts.size() < 2) return notFound();
    auto it = repos.find(lower(parts[0] + "/" + parts[1]));
    if (it == repos.end()) return notFound();
    const GitHubRepo& repo = it->second;
    if (parts.size() == 2) return tagged(r, repoJSON(repo));
    if (parts.size() == 3 && parts[2] == "releases") {
      json all = releasesJSON(repo);
      // Only the first per_page releases are served, 30 by default. The ETag covers this cut list,
      // so another per_page can give another tag. A value that is not a number makes stoul throw.
      std::size_t per_page = 30;
      if (auto p = r.Param("per_page"); !p.empty()) per_page = std::stoul(p);
      json page = json::array();
      for (std::size_t i = 0; i < all.size() && i < per_page; ++i) page.push_back(all[i]);
      return tagged(r, page);
    }
    if (parts.size() >= 4 && parts[2] == "commits") {
      // Branch names may hold slashes, so the rest is joined again: commits/feature/x asks for
      // feature/x. Only the default branch or the full commitSha is known.
      std::string ref = core::Join(std::vector<std::string>(parts.begin() + 3, parts.end()), "/");
      if (ref != repo.defaultBranch && ref != repo.commitSha) {
        return jsonReply({{"message", "No commit found for SHA: " + ref}}, 422);
      }
      return tagged(r, {{"sha", repo.commitSha},
                        {"commit",
                         {{"author", {{"name", "Brindlewick"}, {"date", repo.commitDate}}},
                          {"committer", {{"name", "GitHub"}, {"date", repo.commitDate}}},
                          {"message", "Latest work"}}},
                        {"html_url", webBase + "/" + repo.fullName + "/commit/" + repo.commitSha}});
    }
    return notFound();
  }

  // The words of q in the name (or, with in:name,description, in either), and its topic.
  Reply search(const FakeRequest& r) {
    std::vector<std::string> words;
    std::string topic;
    bool in_description = false;
    // For "bag in:name,description topic:wow" the words are just bag, the topic is wow and
    // descriptions are searched too. Of several topic: or in: terms the last one counts.
    for (const auto& w : core::Split(r.Param("q"), " ")) {
      if (w.empty() || w.starts_with("archived:")) continue;
      if (w.starts_with("topic:")) {
        topic = w.substr(6);
      } else if (w.starts_with("in:")) {
        in_description = w.find("description") != std::string::npos;
      } else {
        words.push_back(lower(w));
      }
    }
    std::size_t per_page = 30;
    if (auto p = r.Param("per_page"); !p.empty()) per_page = std::stoul(p);
    json items = json::array();
    for (const auto& [key, repo] : repos) {
      // Topics must match exactly, including case, unlike the words.
      if (!topic.empty() && std::find(repo.topics.begin(), repo.topics.end(), topic) == repo.topics.end()) continue;
      const std::string name = lower(repo.fullName.substr(repo.fullName.find('/') + 1));
      const std::string desc = lower(repo.description);
      // Every word must occur somewhere as a substring; the owner is not searched. With no words
      // all repositories pass, in the map's order of lower-cased full names.
      bool all = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
        return name.find(w) != std::string::npos || (in_description && desc.find(w) != std::string::npos);
      });
      if (all && items.size() < per_page) items.push_back(repoJSON(repo));
    }
    // Searches carry no ETag on GitHub either.
    ++full;
    return jsonReply({{"total_count", items.size()}, {"incomplete_results", false}, {"items", items}});
  }

  // ---- Files ----

  // github.com/<owner>/<repo>/releases/download/<tag>/<name> and /archive/...: redirects to the
  // file hosts.
  Reply web(const FakeRequest& r) {
    std::lock_guard lock(mu);
    // The leading slash is dropped first, so owner and repository are parts 0 and 1.
    auto parts = core::Split(r.Path.substr(1), "/");
    if (parts.size() < 4) return notFound();
    auto it = repos.find(lower(parts[0] + "/" + parts[1]));
    if (it == repos.end()) return notFound();
    const GitHubRepo& repo = it->second;
    if (parts[2] == "releases" && parts[3] == "download" && parts.size() == 6) {
      for (const auto& rel : repo.releases) {
        if (rel.tag != parts[4]) continue;
        for (const auto& a : rel.assets) {
          if (a.name == parts[5]) {
            // Only the id travels on; objects() looks the asset up again by it.
            return Reply{.status = 302,
                         .location = "https://objects.githubusercontent.com/releases/" + std::to_string(a.id)};
          }
        }
      }
      return notFound();
    }
    if (parts[2] == "archive") {
      // archive/refs/heads/main.zip becomes refs/heads/main, which codeload gets behind /zip/.
      std::string rest = core::Join(std::vector<std::string>(parts.begin() + 3, parts.end()), "/");
      if (!rest.ends_with(".zip")) return notFound();
      rest.resize(rest.size() - 4);
      return Reply{.status = 302, .location = "https://codeload.github.com/" + repo.fullName + "/zip/" + rest};
    }
    return notFound();
  }

  Reply objects(const FakeRequest& r) {
    std::lock_guard lock(mu);
    const std::string id = r.Path.substr(std::string("/releases/").size());
    for (const auto& [key, repo] : repos) {
      for (const auto& rel : repo.releases) {
        for (const auto& a : rel.assets) {
          if (std::to_string(a.id) == id) {
            return Reply{.body = a.body, .type = "application/octet-stream"};
          }
        }
      }
    }
    // The file host answers in XML, not in the API's JSON.
    return Reply{.status = 404, .body = "<Error><Code>NoSuchKey</Code></Error>", .type = "application/xml"};
  }

  Reply codeload(const FakeRequest& r) {
    std::lock_guard lock(mu);
    auto parts = core::Split(r.Path.substr(1), "/");
    if (parts.size() < 4) return notFound();
    auto it = repos.find(lower(parts[0] + "/" + parts[1]));
    // An empty sourceZip means there is no source archive. The ref in the path is not looked at:
    // each one gets the same zip.
    if (it == repos.end() || it->second.sourceZip.empty()) return notFound();
    return Reply{.body = it->second.sourceZip, .type = "application/zip"};
  }

  Reply catalogueReply() {
    std::lock_guard lock(mu);
    // The status wins over the stored text, which is kept and served again once the status is back
    // to zero.
    if (catalogueStatus) return Reply{.status = catalogueStatus, .body = "unavailable", .type = "text/plain"};
    return Reply{.body = catalogue, .type = "text/plain; charset=utf-8"};
  }
};

FakeGitHub::FakeGitHub(FakeSites& sites) : impl_(std::make_shared<Impl>()) {
  const core::Endpoints& e = core::GetEndpoints();
  auto api = core::URL::Parse(e.GitHubAPI);
  auto web = core::URL::Parse(e.GitHubWeb);
  auto cat = core::URL::Parse(e.GitHubCatalogue);
  impl_->apiHost = api ? api->Hostname() : "api.github.com";
  impl_->apiPrefix = api ? api->Path : "";
  while (impl_->apiPrefix.ends_with('/')) impl_->apiPrefix.pop_back();
  impl_->webHost = web ? web->Hostname() : "github.com";
  impl_->webBase = e.GitHubWeb;
  impl_->catHost = cat ? cat->Hostname() : "raw.githubusercontent.com";
  impl_->catPath = cat ? cat->Path : "/";

  // The handlers capture this shared pointer rather than the object, so Impl outlives the
  // FakeGitHub for as long as the sites keep a handler.
  auto impl = impl_;
  sites.Route(impl->apiHost, impl->apiPrefix + "/*", [impl](const FakeRequest& r) { return impl->api(r); });
  sites.Route(impl->webHost, "/*", [impl](const FakeRequest& r) { return impl->web(r); });
  sites.Route("objects.githubusercontent.com", "/releases/*",
              [impl](const FakeRequest& r) { return impl->objects(r); });
  sites.Route("codeload.github.com", "/*", [impl](const FakeRequest& r) { return impl->codeload(r); });
  sites.Route(impl->catHost, impl->catPath, [impl](const FakeRequest&) { return impl->catalogueReply(); });
}

FakeGitHub::~FakeGitHub() = default;

// Adding a name again, in any case, replaces the repository. Assets with id 0 are numbered in this
// copy, so the caller's own object does not show the new ids.
void FakeGitHub::Add(GitHubRepo repo) {
  std::lock_guard lock(impl_->mu);
  for (auto& rel : repo.releases) {
    for (auto& a : rel.assets) {
      if (a.id == 0) a.id = impl_->nextAsset++;
    }
  }
  // std::move is only a cast here; the key is read from fullName before the assignment empties
  // repo.
  impl_->repos[lower(repo.fullName)] = std::move(repo);
}

// An unknown name is ignored. Afterwards the API and the file hosts answer 404 for the repository
// and its assets.
void FakeGitHub::Remove(const std::string& full_name) {
  std::lock_guard lock(impl_->mu);
  impl_->repos.erase(lower(full_name));
}

GitHubAsset FakeGitHub::ReleaseJSON(const std::vector<std::pair<std::string, std::vector<std::string>>>& files,
                                    const std::vector<std::string>& nolib_files) {
  json releases = json::array();
  auto add = [&](const std::string& name, const std::vector<std::string>& flavors, bool nolib) {
    json meta = json::array();
    // As meta is an array, the two pairs are appended as one object, not as two entries.
    for (const auto& f : flavors) meta.push_back({{"flavor", f}, {"interface", 120105}});
    releases.push_back({{"filename", name}, {"nolib", nolib}, {"metadata", meta}});
  };
  for (const auto& [name, flavors] : files) add(name, flavors, false);
  for (const auto& name : nolib_files) add(name, {"mainline"}, true);
  // The id stays 0, so Add gives it a number once the asset is part of a release.
  return GitHubAsset{.name = "release.json", .body = json{{"releases", releases}}.dump()};
}

std::string FakeGitHub::CatalogueCSV(const std::vector<CatalogueRow>& rows) {
  std::string out =
      "id,name,full_name,url,description,last_updated,flavors,curse_id,wago_id,wowi_id,has_release_json,last_seen\n";
  int id = 100000;
  for (const auto& r : rows) {
    const std::string name = r.name.empty() ? r.fullName.substr(r.fullName.find('/') + 1) : r.name;
    // The order must match the twelve columns of the header above. Ids count up from 100000 by
    // row, and has_release_json is True for every row.
    const std::vector<std::string> fields = {std::to_string(id++),
                                             name,
                                             r.fullName,
                                             core::GetEndpoints().GitHubWeb + "/" + r.fullName,
                                             r.description,
                                             r.lastUpdated,
                                             r.flavors,
                                             r.curseID,
                                             r.wagoID,
                                             r.wowiID,
                                             "True",
                                             r.lastSeen};
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + csvField(fields[i]);
    out += "\n";
  }
  return out;
}

// The text is built before SetCatalogueText takes the lock; locking here as well would deadlock.
void FakeGitHub::SetCatalogue(const std::vector<CatalogueRow>& rows) { SetCatalogueText(CatalogueCSV(rows)); }

// Stored without any check, so a test can also serve a broken catalogue.
void FakeGitHub::SetCatalogueText(std::string csv) {
  std::lock_guard lock(impl_->mu);
  impl_->catalogue = std::move(csv);
}

void FakeGitHub::SetCatalogueStatus(int status) {
  std::lock_guard lock(impl_->mu);
  impl_->catalogueStatus = status;
}

// Zero lifts the limit. It affects only the API; downloads and the catalogue still answer.
void FakeGitHub::SetRateLimited(int status) {
  std::lock_guard lock(impl_->mu);
  impl_->limited = status;
}

// The limit shows up in /rate_limit only; requests are not counted against it.
void FakeGitHub::SetToken(std::string token, int limit) {
  std::lock_guard lock(impl_->mu);
  impl_->token = std::move(token);
  impl_->tokenLimit = limit;
}

int FakeGitHub::Full() const {
  std::lock_guard lock(impl_->mu);
  return impl_->full;
}

int FakeGitHub::NotModified() const {
  std::lock_guard lock(impl_->mu);
  return impl_->notModified;
}

// Clears both counters under one lock, so no request is counted between the two.
void FakeGitHub::ResetCounts() {
  std::lock_guard lock(impl_->mu);
  impl_->full = impl_->notModified = 0;
}

std::string FakeGitHub::APIHost() const { return impl_->apiHost; }
std::string FakeGitHub::CatalogueHost() const { return impl_->catHost; }
std::string FakeGitHub::CataloguePath() const { return impl_->catPath; }

}  // namespace quorvane::testkit
