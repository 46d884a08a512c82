/*
 * Turns a JSON scenario into calls on the five site models, which all serve from one FakeSites.
 * Apply hands the object to Impl::apply, which goes through the sites in turn: latency, keys and
 * faults first, then removals, then additions, with one converter function building each project,
 * package, repository or catalogue row. A switch the scenario does not mention is not touched, so
 * settings carry over from one application to the next. Errors travel as exceptions up to Apply,
 * which returns them as text. Each change is made as soon as it is read, so what came before an
 * error stays applied.
 */
#include "support/fake_scenario.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "core/endpoints.h"
#include "support/fake_curseforge.h"
#include "support/fake_github.h"
#include "support/fake_tukui.h"
#include "support/fake_wago.h"
#include "support/fake_wowi.h"
#include "support/zip_builder.h"

namespace quorvane::testkit {

namespace {

using nlohmann::json;

// A scenario error: the message names the member that is wrong.
struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads one optional member. A missing key, a null and a j that is no object all give the
// fallback, so a caller that requires a member checks the result afterwards: a project written as
// the bare number 5 gets id 0 here and is then refused by the id check.
template <typename T>
T get(const json& j, const char* key, T fallback) {
  if (!j.is_object() || !j.contains(key) || j.at(key).is_null()) return fallback;
  try {
    return j.at(key).get<T>();
  } catch (const json::exception&) {
    // Rethrown so that the message carries the key, which the library's own text would lack:
    // {"id": "7"} read as an integer gives "id" has the wrong type: "7".
    throw Bad(std::string("\"") + key + "\" has the wrong type: " + j.at(key).dump());
  }
}

// Returns a reference into j, or to the shared empty array when the key is missing or null, so
// callers can loop without a copy or a check. The reference is good only as long as j lives.
const json& list(const json& j, const char* key) {
  static const json empty = json::array();
  if (!j.is_object() || !j.contains(key) || j.at(key).is_null()) return empty;
  if (!j.at(key).is_array()) throw Bad(std::string("\"") + key + "\" is not a list");
  return j.at(key);
}

std::vector<std::string> strings(const json& j, const char* key) { return get<std::vector<std::string>>(j, key, {}); }

// Missing or null means no delay, so "latencyMs": null sets an earlier latency back to zero.
std::chrono::milliseconds ms(const json& j) { return std::chrono::milliseconds(get<int>(j, "latencyMs", 0)); }

CFProject curseforgeProject(const json& j) {
  // Zero stands for a missing id, which the check below refuses together with negative ones.
  CFProject p{.id = get<std::int64_t>(j, "id", 0),
              .name = get<std::string>(j, "name", ""),
              .slug = get<std::string>(j, "slug", ""),
              .summary = get<std::string>(j, "summary", "")};
  if (p.id <= 0) throw Bad("a CurseForge project needs a positive \"id\": " + j.dump());
  // Passing the field itself as the fallback keeps the default that the model's struct gives it;
  // the other converters do the same wherever a struct has a default worth keeping.
  p.author = get<std::string>(j, "author", p.author);
  p.downloads = get<std::int64_t>(j, "downloads", 0);
  p.likes = get<std::int64_t>(j, "likes", 0);
  // Three cases: a missing key keeps the struct's default, null becomes nullopt, and true or false
  // is stored. get() cannot tell the first two apart, hence the separate tests.
  if (j.contains("allowModDistribution")) {
    // null is the site's own third answer, neither allowed nor forbidden
    p.allowModDistribution = j["allowModDistribution"].is_null()
                                 ? std::nullopt
                                 : std::optional<bool>(get<bool>(j, "allowModDistribution", true));
  }
  p.websiteUrl = get<std::string>(j, "websiteUrl", "");
  p.description = get<std::string>(j, "description", "");
  p.folders = strings(j, "folders");
  p.categories = get<std::vector<std::int64_t>>(j, "categories", {});
  for (const json& f : list(j, "files")) {
    CFFile file{.id = get<std::int64_t>(f, "id", 0),
                .displayName = get<std::string>(f, "displayName", ""),
                .fileName = get<std::string>(f, "fileName", ""),
                .releaseType = get<int>(f, "releaseType", 1)};
    if (file.id <= 0) throw Bad("a CurseForge file needs a positive \"id\": " + f.dump());
    file.fileDate = get<std::string>(f, "fileDate", file.fileDate);
    file.types = get<std::vector<std::int64_t>>(f, "types", file.types);
    file.alternative = get<bool>(f, "alternative", false);
    file.indexed = get<bool>(f, "indexed", true);
    file.inLatest = get<bool>(f, "inLatest", true);
    file.served = get<bool>(f, "served", true);
    // Assigned only when the key is there, so that a missing one keeps CFFile's default; null and
    // "" both set an empty text.
    if (f.contains("downloadUrl")) file.downloadUrl = get<std::string>(f, "downloadUrl", "");
    p.files.push_back(std::move(file));
  }
  return p;
}

WagoProject wagoProject(const json& j) {
  WagoProject p{.id = get<std::string>(j, "id", ""),
                .slug = get<std::string>(j, "slug", ""),
                .name = get<std::string>(j, "name", ""),
                .summary = get<std::string>(j, "summary", ""),
                .authors = strings(j, "authors"),
                .downloads = get<std::int64_t>(j, "downloads", 0),
                .folders = strings(j, "folders")};
  if (p.id.empty()) throw Bad("a Wago project needs an \"id\": " + j.dump());
  // value() returns a copy; binding it to a const reference keeps that copy alive for the whole if
  // statement, including the loops that refer into it.
  if (const json& files = j.value("files", json::object()); files.is_object()) {
    // Two levels of keys, game version and then channel, with one file for each pair: {"retail":
    // {"stable": {"label": "v2.8.3"}}} fills p.files["retail"]["stable"].
    for (const auto& [game_version, channels] : files.items()) {
      for (const auto& [channel, f] : channels.items()) {
        WagoFile file{.label = get<std::string>(f, "label", "")};
        file.created = get<std::string>(f, "created", file.created);
        file.changelog = get<std::string>(f, "changelog", "");
        file.pending = get<bool>(f, "pending", false);
        p.files[game_version][channel] = std::move(file);
      }
    }
  }
  return p;
}

WoWIProject wowiProject(const json& j) {
  // The id is text here, unlike CurseForge's: "24871" must be quoted, and a bare number is refused
  // as the wrong type.
  WoWIProject p{.id = get<std::string>(j, "id", ""), .name = get<std::string>(j, "name", "")};
  if (p.id.empty()) throw Bad("a WoWInterface project needs an \"id\": " + j.dump());
  p.author = get<std::string>(j, "author", p.author);
  p.version = get<std::string>(j, "version", "");
  p.compatibility = get<std::vector<std::string>>(j, "compatibility", p.compatibility);
  p.folders = strings(j, "folders");
  p.category = get<std::string>(j, "category", p.category);
  p.date = get<std::int64_t>(j, "date", p.date);
  p.downloads = get<std::int64_t>(j, "downloads", p.downloads);
  p.monthly = get<std::int64_t>(j, "monthly", p.monthly);
  p.favorites = get<std::int64_t>(j, "favorites", p.favorites);
  p.fileName = get<std::string>(j, "fileName", "");
  p.interface = get<std::string>(j, "interface", "");
  p.pending = get<bool>(j, "pending", false);
  p.description = get<std::string>(j, "description", "");
  p.changelog = get<std::string>(j, "changelog", "");
  return p;
}

TukuiPackage tukuiPackage(const json& j) {
  TukuiPackage p{.id = get<std::int64_t>(j, "id", 0),
                 .slug = get<std::string>(j, "slug", ""),
                 .name = get<std::string>(j, "name", "")};
  // The slug is the required member, not the id, which may be left out or be negative, as ElvUI's
  // -2 is.
  if (p.slug.empty()) throw Bad("a Tukui package needs a \"slug\": " + j.dump());
  p.author = get<std::string>(j, "author", p.author);
  p.version = get<std::string>(j, "version", "");
  p.patch = strings(j, "patch");
  p.directories = strings(j, "directories");
  p.lastUpdate = get<std::string>(j, "lastUpdate", p.lastUpdate);
  p.smallDesc = get<std::string>(j, "smallDesc", "");
  p.desc = get<std::string>(j, "desc", "");
  p.screenshot = get<std::string>(j, "screenshot", "");
  p.logo = get<std::string>(j, "logo", "");
  return p;
}

// An archive of the given folders, each with a .toc of that version.
std::string folderZip(const std::vector<std::string>& folders, const std::string& title, const std::string& version,
                      const std::string& iface) {
  std::vector<ZipEntry> entries;
  for (const auto& dir : folders) {
    // The folder name is used twice because the .toc carries the name of its folder: "Repo" gives
    // Repo/Repo.toc, whose last line names Repo.lua, the entry added next.
    entries.push_back({.name = dir + "/" + dir + ".toc",
                       .data = "## Interface: " + iface + "\n## Title: " + title + "\n## Version: " + version + "\n\n" +
                               dir + ".lua\n"});
    entries.push_back({.name = dir + "/" + dir + ".lua", .data = "-- " + title + " " + version + "\n"});
  }
  for (auto& e : entries) e.mtime = kArchiveTime;
  return BuildZip(entries);
}

GitHubRepo githubRepo(const json& j) {
  GitHubRepo r{.fullName = get<std::string>(j, "fullName", "")};
  // Only the presence of a slash is checked. The part after the first one becomes the title in
  // generated archives and the default folder: "example/HotkeyHalo" gives "HotkeyHalo".
  auto slash = r.fullName.find('/');
  if (slash == std::string::npos) throw Bad("a GitHub repository needs \"fullName\" as owner/repo: " + j.dump());
  const std::string name = r.fullName.substr(slash + 1);
  r.description = get<std::string>(j, "description", "");
  r.stars = get<std::int64_t>(j, "stars", 0);
  r.topics = strings(j, "topics");
  r.pushedAt = get<std::string>(j, "pushedAt", r.pushedAt);
  r.defaultBranch = get<std::string>(j, "defaultBranch", r.defaultBranch);
  // The source archive's .toc gets an empty version, as no single release stands behind it.
  // Without "sourceFolders" sourceZip stays empty.
  if (auto folders = strings(j, "sourceFolders"); !folders.empty()) {
    r.sourceZip = folderZip(folders, name, "", "120105");
  }
  // Releases keep the order of the scenario and are not sorted by date, so the scenario must list
  // them newest first, as GitHubRepo expects.
  for (const json& rj : list(j, "releases")) {
    GitHubRelease rel{.tag = get<std::string>(rj, "tag", "")};
    if (rel.tag.empty()) throw Bad("a GitHub release needs a \"tag\": " + rj.dump());
    rel.name = get<std::string>(rj, "name", "");
    rel.draft = get<bool>(rj, "draft", false);
    rel.prerelease = get<bool>(rj, "prerelease", false);
    rel.published = get<std::string>(rj, "published", rel.published);
    rel.body = get<std::string>(rj, "body", "");
    for (const json& a : list(rj, "assets")) {
      GitHubAsset asset{.name = get<std::string>(a, "name", "")};
      asset.state = get<std::string>(a, "state", asset.state);
      // A given "body" is served as it stands. Otherwise an archive is built whatever the asset is
      // called, with the release's tag as the default version: in a release tagged v1.0, an asset
      // with folders ["Repo"] holds Repo/Repo.toc saying "## Version: v1.0", and Repo/Repo.lua.
      if (a.contains("body")) {
        asset.body = get<std::string>(a, "body", "");
      } else {
        std::vector<std::string> folders = strings(a, "folders");
        if (folders.empty()) folders = {name};
        asset.body = folderZip(folders, name, get<std::string>(a, "version", rel.tag),
                               get<std::string>(a, "interface", "120105"));
      }
      rel.assets.push_back(std::move(asset));
    }
    // Maps asset names to flavor lists and becomes one more asset after the listed ones. The names
    // are not compared with those assets, so a scenario can describe a file that the release does
    // not have.
    if (const json& meta = rj.value("releaseJson", json()); meta.is_object()) {
      std::vector<std::pair<std::string, std::vector<std::string>>> files;
      for (const auto& [file, flavors] : meta.items())
        files.emplace_back(file, flavors.get<std::vector<std::string>>());
      rel.assets.push_back(FakeGitHub::ReleaseJSON(files));
    }
    r.releases.push_back(std::move(rel));
  }
  return r;
}

// The JSON spells the ids "curseId", "wagoId" and "wowiId", while the struct's fields end in ID.
CatalogueRow catalogueRow(const json& j) {
  CatalogueRow row{.fullName = get<std::string>(j, "fullName", "")};
  row.name = get<std::string>(j, "name", "");
  row.description = get<std::string>(j, "description", "");
  row.lastUpdated = get<std::string>(j, "lastUpdated", row.lastUpdated);
  row.flavors = get<std::string>(j, "flavors", "");
  row.curseID = get<std::string>(j, "curseId", "");
  row.wagoID = get<std::string>(j, "wagoId", "");
  row.wowiID = get<std::string>(j, "wowiId", "");
  row.lastSeen = get<std::string>(j, "lastSeen", row.lastSeen);
  return row;
}

}  // namespace

// The models are built on the same sites object, which is held by reference and must outlive them.
struct FakeScenario::Impl {
  FakeSites& sites;
  FakeCurseForge cf;
  FakeWago wago;
  FakeWoWInterface wowi;
  FakeTukui tukui;
  FakeGitHub github;

  explicit Impl(FakeSites& s) : sites(s), cf(s), wago(s), wowi(s), tukui(s), github(s) {}

  // The host whose answers the site's latency delays.
  static std::string apiHost(const char* site) {
    const core::Endpoints& e = core::GetEndpoints();
    const std::string id = site;
    if (id == "curseforge") return core::Endpoints::HostOf(e.CurseForgeAPI);
    if (id == "wago") return core::Endpoints::HostOf(e.WagoAPI);
    if (id == "wowi") return core::Endpoints::HostOf(e.WoWIAPI);
    if (id == "tukui") return core::Endpoints::HostOf(e.TukuiList);
    // Every other name ends up here, so a new site needs its own line above or its latency would
    // land on GitHub's API host.
    return core::Endpoints::HostOf(e.GitHubAPI);
  }

  void common(const json& j, const char* site) {
    // Tests for the key first, so that a scenario without "latencyMs" leaves the site's delay
    // alone rather than setting it to zero.
    if (j.contains("latencyMs")) sites.SetLatency(apiHost(site), ms(j));
  }

  void apply(const json& s) {
    if (!s.is_object()) throw Bad("a scenario is a JSON object");
    if (s.contains("latencyMs")) sites.SetLatency(ms(s));
    // A missing or null section is no object and is skipped whole.
    if (const json& j = s.value("curseforge", json()); j.is_object()) {
      common(j, "curseforge");
      if (j.contains("key")) cf.SetKey(get<std::string>(j, "key", ""));
      if (j.contains("refuseSearch")) cf.RefuseSearch(get<bool>(j, "refuseSearch", false));
      if (j.contains("refuseProjects")) cf.RefuseProjects(get<bool>(j, "refuseProjects", false));
      // A missing "fail" keeps the current fault, while null passes nullopt and ends it. The
      // contains test is also needed because operator[] on a const json must not be used with a
      // missing key.
      if (j.contains("fail")) cf.Override(Fault(j["fail"]));
      // Removals come before additions, here and for the other sites, so an id named in both lists
      // ends up present with the new data.
      for (const json& id : list(j, "remove")) cf.Remove(id.get<std::int64_t>());
      for (const json& p : list(j, "projects")) cf.Add(curseforgeProject(p));
    }
    if (const json& j = s.value("wago", json()); j.is_object()) {
      common(j, "wago");
      if (j.contains("key")) wago.SetKey(get<std::string>(j, "key", ""));
      if (j.contains("fail")) wago.Fail(Fault(j["fail"]));
      for (const json& id : list(j, "remove")) wago.Remove(id.get<std::string>());
      for (const json& p : list(j, "projects")) wago.Add(wagoProject(p));
    }
    if (const json& j = s.value("wowi", json()); j.is_object()) {
      common(j, "wowi");
      if (j.contains("fail")) wowi.Fail(Fault(j["fail"]));
      for (const json& id : list(j, "remove")) wowi.Remove(id.get<std::string>());
      for (const json& p : list(j, "projects")) wowi.Add(wowiProject(p));
    }
    if (const json& j = s.value("tukui", json()); j.is_object()) {
      common(j, "tukui");
      if (j.contains("fail")) tukui.Fail(Fault(j["fail"]));
      for (const json& slug : list(j, "remove")) tukui.Remove(slug.get<std::string>());
      for (const json& p : list(j, "packages")) tukui.Add(tukuiPackage(p));
    }
    if (const json& j = s.value("github", json()); j.is_object()) {
      common(j, "github");
      // Token and limit go in one call, so naming one sets the other to its default:
      // {"tokenLimit": 100} alone also sets an empty token, which means that any or none is
      // accepted.
      if (j.contains("token") || j.contains("tokenLimit")) {
        github.SetToken(get<std::string>(j, "token", ""), get<int>(j, "tokenLimit", 5000));
      }
      if (j.contains("rateLimited")) github.SetRateLimited(get<int>(j, "rateLimited", 0));
      if (j.contains("fail")) sites.Override(github.APIHost(), Fault(j["fail"]));
      if (j.contains("catalogueStatus")) github.SetCatalogueStatus(get<int>(j, "catalogueStatus", 0));
      // The rows are handed over as one list, not one by one as the repositories are; null or []
      // hands over no rows.
      if (j.contains("catalogue")) {
        std::vector<CatalogueRow> rows;
        for (const json& r : list(j, "catalogue")) rows.push_back(catalogueRow(r));
        github.SetCatalogue(rows);
      }
      for (const json& name : list(j, "remove")) github.Remove(name.get<std::string>());
      for (const json& r : list(j, "repos")) github.Add(githubRepo(r));
    }
  }
};

FakeScenario::FakeScenario(FakeSites& sites) : impl_(std::make_unique<Impl>(sites)) {
  impl_->github.SetCatalogue({});  // an empty catalogue rather than none: its header line
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
FakeScenario::~FakeScenario() = default;

std::string FakeScenario::Apply(const nlohmann::json& scenario) {
  try {
    impl_->apply(scenario);
    return {};
  } catch (const Bad& e) {
    // Bad comes from the checks in this code and names the member. The catch below takes what the
    // library throws from direct get calls, such as a "remove" entry of the wrong type, where only
    // the library's text is known.
    return e.what();
  } catch (const json::exception& e) {
    return std::string("the scenario does not read: ") + e.what();
  }
}

// Goes by the JSON type: null, integer status, object, then word. For example, 503 gives that
// status with a small JSON error body, while 503.0 is not an integer and is refused as unknown.
std::optional<Reply> FakeScenario::Fault(const nlohmann::json& fail) {
  if (fail.is_null()) return std::nullopt;
  if (fail.is_number_integer()) {
    return Reply{.status = fail.get<int>(), .body = R"({"error":"Internal Server Error"})"};
  }
  if (fail.is_object()) {
    return Reply{.status = get<int>(fail, "status", 200),
                 .body = get<std::string>(fail, "body", ""),
                 .type = get<std::string>(fail, "type", "application/json")};
  }
  // Anything that is not text, such as true or a list, becomes an empty word, matches nothing
  // below and reaches the throw.
  const std::string kind = fail.is_string() ? fail.get<std::string>() : std::string();
  if (kind == "garbage") return Reply{.body = "\x1f\x8b\x08 ~~ not json at all ~~ \xff\xfe"};
  if (kind == "html") {
    return Reply{.body =
                     "<!DOCTYPE html><html><head><title>Just a moment...</title></head>"
                     "<body><p>Checking your browser before accessing the site.</p></body></html>",
                 .type = "text/html; charset=utf-8"};
  }
  if (kind == "empty") return Reply{.body = ""};
  // Here the reply arrives whole and only its JSON is unfinished, so it tests the parser and not
  // the transfer.
  if (kind == "truncated") return Reply{.body = R"({"data": [{"id": 345678, "name": "Satchel So)"};
  if (kind == "cut") {
    // The full body would be valid JSON, as leading spaces are allowed: 4096 of them and 12
    // characters make 4108 bytes. Cutting after 1024 falls within the spaces, so a client has to
    // notice the short transfer itself.
    return Reply{.body = std::string(4096, ' ') + R"({"data": []})", .cutAfter = 1024};
  }
  throw Bad("unknown fault " + fail.dump() +
            " (garbage, html, empty, truncated, cut, a status, or {\"status\", \"body\", \"type\"})");
}

// These references point into impl_ and end with the FakeScenario. Changes made through them and
// through Apply reach the same models, so a test can mix both.
FakeCurseForge& FakeScenario::CurseForge() { return impl_->cf; }
FakeWago& FakeScenario::Wago() { return impl_->wago; }
FakeWoWInterface& FakeScenario::WoWInterface() { return impl_->wowi; }
FakeTukui& FakeScenario::Tukui() { return impl_->tukui; }
FakeGitHub& FakeScenario::GitHub() { return impl_->github; }

}  // namespace quorvane::testkit
