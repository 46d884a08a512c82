/*
 * Answers search, project and download requests for a set of projects through one wildcard route
 * that asks for a bearer key. serve takes the lock once, lets a forced failure win, checks the key
 * and only then picks the helper by method and path; the helpers rely on the lock it holds.
 * Releases carry links made by DownloadURL in the form that download takes apart again, so a
 * client can go from a search or project reply straight to the archive.
 */
#include "support/fake_wago.h"

#include <mutex>

#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"
#include "support/zip_builder.h"

namespace quorvane::testkit {

namespace {

// An interface number the edition's client reads, for the built archives' .toc files.
std::string interfaceOf(const std::string& game_version) {
  if (game_version == "classic") return "11507";
  if (game_version == "bc") return "20505";
  if (game_version == "mop") return "50500";
  if (game_version == "forever") return "16001";
  // "retail" and every name not listed above end here, so an unknown game version still gets a
  // usable .toc.
  return "120105";
}

// A game version the site lists for an edition.
std::string patchOf(const std::string& game_version) {
  // Keep these names in step with interfaceOf, or a release's patch list and the .toc in its
  // archive would speak of different editions.
  if (game_version == "classic") return "1.15.7";
  if (game_version == "bc") return "2.5.5";
  if (game_version == "mop") return "5.5.0";
  if (game_version == "forever") return "1.60.1";
  return "12.1.5";
}

core::Json errorBody(const char* message) { return core::Json{{"message", message}}; }

Reply json(int status, const core::Json& body) { return Reply{.status = status, .body = core::DumpJSON(body)}; }

}  // namespace

struct FakeWago::State {
  mutable std::mutex mu;
  std::string key;
  std::optional<Reply> failure;
  std::map<std::string, WagoProject> projects;

  // Without explicit folders the name supplies a single one: "Hotkey Halo" gives "HotkeyHalo".
  // Only the space character is dropped.
  std::vector<std::string> folders(const WagoProject& p) const {
    if (!p.folders.empty()) return p.folders;
    std::string name;
    for (char c : p.name) {
      if (c != ' ') name += c;
    }
    return {name};
  }

  // Each folder gets a .toc with the label and project id, so a client can identify the file from
  // any of them. The caller holds mu.
  std::string archive(const WagoProject& p, const std::string& game_version, const WagoFile& f) const {
    if (!f.zip.empty()) return f.zip;
    std::vector<ZipEntry> entries;
    for (const auto& dir : folders(p)) {
      entries.push_back({.name = dir + "/" + dir + ".toc",
                         .data = "## Interface: " + interfaceOf(game_version) + "\n## Title: " + p.name +
                                 "\n## Version: " + f.label + "\n## X-Wago-ID: " + p.id + "\n\n" + dir + ".lua\n"});
      entries.push_back({.name = dir + "/" + dir + ".lua", .data = "-- " + p.name + " " + f.label + "\n"});
    }
    for (auto& e : entries) e.mtime = kArchiveTime;  // the same bytes on every request
    return BuildZip(entries);
  }

  // Builds one release in two shapes. A search item (detail false) gets logical_timestamp, while a
  // project reply (detail true) gets stability, changelog and the patch list instead.
  core::Json release(const WagoProject& p, const std::string& game_version, const std::string& channel,
                     const WagoFile& f, bool detail) const {
    core::Json r = {{"label", f.label}};
    if (detail) r["stability"] = channel;
    r["created_at"] = f.created;
    // The same for every file, so it says nothing about which release is newer; created_at is the
    // value a test can vary.
    if (!detail) r["logical_timestamp"] = 1793642625000000;
    r["download_link"] = DownloadURL(p.id, game_version, channel);
    if (detail) {
      r["changelog"] = f.changelog;
      // The key itself carries the game version: "retail" gives supported_retail_patches with the
      // one entry "12.1.5".
      r["supported_" + game_version + "_patches"] = core::Json::array({patchOf(game_version)});
    }
    return r;
  }

  core::Json common(const WagoProject& p) const {
    return {{"id", p.id},
            {"display_name", p.name},
            {"summary", p.summary},
            {"thumbnail_image", "https://media.wago.io/thumbnails/" + p.id + ".png"},
            {"authors", p.authors},
            {"download_count", p.downloads},
            {"website_url", std::string("https://") + kHost + "/addons/" + p.slug}};
  }

  // {"data": [...]}: every project with a file for the game version whose name or slug holds
  // the query; search items carry no slug and list every channel, the empty ones as null.
  Reply search(const FakeRequest& r) const {
    const std::string game_version = r.Param("game_version");
    const std::string query = core::ToLowerASCII(core::TrimSpace(r.Param("query")));
    core::Json data = core::Json::array();
    for (const auto& [id, p] : projects) {
      auto files = p.files.find(game_version);
      if (files == p.files.end() || files->second.empty()) continue;
      // The query was trimmed and lowered, so " HALO " finds "Hotkey Halo". The slug is compared
      // as stored and should therefore be written in lower case. An empty query matches every
      // project.
      if (!query.empty() && core::ToLowerASCII(p.name).find(query) == std::string::npos &&
          p.slug.find(query) == std::string::npos) {
        continue;
      }
      core::Json item = common(p);
      // The three nulls come first and real files overwrite them, so a project with only a stable
      // file still shows beta and alpha as null.
      core::Json releases = {{"stable", nullptr}, {"beta", nullptr}, {"alpha", nullptr}};
      for (const auto& [channel, f] : files->second) releases[channel] = release(p, game_version, channel, f, false);
      item["releases"] = std::move(releases);
      data.push_back(std::move(item));
    }
    return json(200, {{"data", std::move(data)}});
  }

  Reply project(const FakeRequest& r, const std::string& id) const {
    auto it = projects.find(id);
    if (it == projects.end()) return json(404, errorBody("Not Found"));
    const WagoProject& p = it->second;
    const std::string game_version = r.Param("game_version");
    core::Json body = common(p);
    body["slug"] = p.slug;
    core::Json recent = core::Json::object();
    // Unlike search, a known project without files for this game version still gets a normal
    // reply, with an empty object here, and missing channels are left out instead of being null.
    if (auto files = p.files.find(game_version); files != p.files.end()) {
      for (const auto& [channel, f] : files->second) recent[channel] = release(p, game_version, channel, f, true);
    }
    body["recent_release"] = std::move(recent);
    return json(200, body);
  }

  Reply download(const std::string& id, const std::string& version) const {
    auto it = projects.find(id);
    // The last dash is the divider: "retail-stable" gives "retail" and "stable". A channel name
    // therefore can't contain a dash.
    auto dash = version.rfind('-');
    if (it == projects.end() || dash == std::string::npos) return json(404, errorBody("Not Found"));
    const std::string game_version = version.substr(0, dash), channel = version.substr(dash + 1);
    auto files = it->second.files.find(game_version);
    if (files == it->second.files.end() || !files->second.contains(channel)) return json(404, errorBody("Not Found"));
    const WagoFile& f = files->second.at(channel);
    // This page sets no error status, just like the real archive below, so a client has to look at
    // the type or the bytes to tell them apart.
    if (f.pending) {
      return Reply{.body =
                       "<!DOCTYPE html><html><body><p>This file has not yet been approved by a moderator."
                       "</p></body></html>",
                   .type = "text/html; charset=utf-8"};
    }
    return Reply{.body = archive(it->second, game_version, f), .type = "application/zip"};
  }

  Reply serve(const FakeRequest& r) const {
    std::lock_guard lock(mu);
    // Comes before the key test, so a forced reply also reaches a client with a wrong key.
    if (failure) return *failure;
    // Without the test for an empty key, a bare "Bearer " header would match it.
    if (key.empty() || r.Header("Authorization") != "Bearer " + key) return json(401, errorBody("Unauthenticated."));
    const std::string prefix = std::string(kAPI) + "/addons/";
    // The route pattern ensures that the path starts with the prefix, which substr needs. What
    // follows, such as rNkq7z6L/versions/retail-stable/download, gives four parts.
    auto parts = core::Split(std::string_view(r.Path).substr(prefix.size()), "/");
    // Must stand before the next test, which would take "_search" for a project id.
    if (r.Method == "GET" && parts.size() == 1 && parts[0] == "_search") return search(r);
    if (r.Method == "GET" && parts.size() == 1) return project(r, parts[0]);
    if (r.Method == "GET" && parts.size() == 4 && parts[1] == "versions" && parts[3] == "download") {
      return download(parts[0], parts[2]);
    }
    return json(404, errorBody("Not Found"));
  }
};

FakeWago::FakeWago(FakeSites& sites, std::string key) : state_(std::make_shared<State>()) {
  state_->key = std::move(key);
  std::weak_ptr<State> weak = state_;
  sites.Route(kHost, std::string(kAPI) + "/addons/*", [weak](const FakeRequest& r) {
    auto s = weak.lock();
    return s ? s->serve(r) : Reply{.status = 404};
  });
}

FakeWago::~FakeWago() = default;

void FakeWago::Add(WagoProject p) {
  std::lock_guard lock(state_->mu);
  // The map is sorted by id, so search results come in id order and not in the order of adding.
  state_->projects.insert_or_assign(p.id, std::move(p));
}

void FakeWago::Remove(const std::string& id) {
  std::lock_guard lock(state_->mu);
  state_->projects.erase(id);
}

void FakeWago::SetKey(std::string key) {
  std::lock_guard lock(state_->mu);
  state_->key = std::move(key);
}

void FakeWago::Fail(std::optional<Reply> reply) {
  std::lock_guard lock(state_->mu);
  state_->failure = std::move(reply);
}

std::string FakeWago::DownloadURL(const std::string& id, const std::string& game_version, const std::string& channel) {
  // Joins game version and channel with the dash that download splits on, and escapes only the id.
  return std::string("https://") + kHost + kAPI + "/addons/" + core::PathEscape(id) + "/versions/" + game_version +
         "-" + channel + "/download";
}

std::string FakeWago::Archive(const std::string& id, const std::string& game_version,
                              const std::string& channel) const {
  std::lock_guard lock(state_->mu);
  // Each at() throws std::out_of_range for an unknown id, game version or channel, so a mistyped
  // name fails the test at once. A pending file still gives its bytes here.
  const WagoProject& p = state_->projects.at(id);
  return state_->archive(p, game_version, p.files.at(game_version).at(channel));
}

}  // namespace quorvane::testkit
