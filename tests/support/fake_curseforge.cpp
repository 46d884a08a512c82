/*
 * Answers CurseForge API and file host requests from projects, files and categories held in
 * memory. The constructor registers two handlers with FakeSites: one dispatches API paths and
 * builds JSON replies, the other matches download paths and returns zip bytes, supplied or built
 * on the spot. Both share one mutex-guarded state with the setters, so a change made between two
 * requests shows in the next reply. The same address builder writes the default download links and
 * matches incoming downloads, which keeps the two in step.
 */
#include "support/fake_curseforge.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"
#include "support/zip_builder.h"

namespace quorvane::testkit {

namespace {

using core::Json;

constexpr int kDepth = 10'000;  // the site serves no search entry beyond this

// Wraps the payload in the "data" member that single objects and unpaged lists share.
Reply json(const Json& data) { return Reply{.body = Json{{"data", data}}.dump()}; }

// A list with the site's page record beside it.
Reply page(const Json& data, std::int64_t index, std::int64_t size, std::size_t total) {
  // resultCount is what this page holds, totalCount what matched before paging: 120 matches read
  // from index 100 with size 50 give 20 and 120.
  Json answer{
      {"data", data},
      {"pagination", {{"index", index}, {"pageSize", size}, {"resultCount", data.size()}, {"totalCount", total}}}};
  return Reply{.body = answer.dump()};
}

Reply status(int code) { return Reply{.status = code, .body = "", .type = "text/plain"}; }

// Accepts a string only when all of it is a decimal integer that fits 64 bits. Empty, "12a", "+5"
// and overflowing input give nullopt, which callers treat as a bad request, an unknown id or an
// absent filter.
std::optional<std::int64_t> number(std::string_view s) {
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars succeeds on "12a" and stops at the "a", so the end pointer has to be checked as
  // well as the error code.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

// A file without a name still needs one for its address and JSON: id 77 becomes "File77.zip".
std::string fileName(const CFFile& f) {
  return f.fileName.empty() ? "File" + std::to_string(f.id) + ".zip" : f.fileName;
}

// A version name of each edition, as the site writes them beside the edition's id.
std::string versionOf(std::int64_t type) {
  static const std::map<std::int64_t, std::string> names = {
      {517, "12.1.5"}, {67408, "1.15.9"}, {73246, "2.5.6"}, {79434, "5.5.4"}, {88568, "1.60.1"}};
  // An edition missing from the table still gets a version, so a test may use a made-up id.
  auto it = names.find(type);
  return it == names.end() ? "1.0.0" : it->second;
}

// An interface number the edition's client reads, for the built archives' .toc files.
std::string interfaceOf(std::int64_t type) {
  // The default covers 517 as well as ids not listed here.
  switch (type) {
    case 67408: return "11507";
    case 73246: return "20505";
    case 79434: return "50500";
    case 88568: return "16001";
    default: return "120105";
  }
}

}  // namespace

// State shared by the request handlers and the public methods. Those entry points take mu; the
// other members expect it to be held already and must not lock it again, since std::mutex is not
// recursive. Pointers into projects are good only until the lock is released.
struct FakeCurseForge::Impl {
  mutable std::mutex mu;
  // While this is empty no key matches, not even an empty header.
  std::string key;
  // Ordered by id, which also fixes the order of search results that tie.
  std::map<std::int64_t, CFProject> projects;
  std::vector<CFCategory> cats;
  bool refuse_search = false;
  bool refuse_projects = false;
  // Replaces API replies ahead of the key check; the file hosts ignore it.
  std::optional<Reply> override_reply;

  // The bytes served for a file: its own zip unchanged when it has one, otherwise a small addon
  // with a .toc and a .lua in each folder.
  static std::string archive(const CFProject& p, const CFFile& f) {
    if (!f.zip.empty()) return f.zip;
    std::vector<std::string> dirs = p.folders;
    // Without listed folders the project name minus its spaces serves as the folder: "Big Bag Mod"
    // gives BigBagMod/BigBagMod.toc.
    if (dirs.empty()) {
      std::string name;
      for (char c : p.name) {
        if (c != ' ') name += c;
      }
      dirs.push_back(name);
    }
    const std::string version = f.displayName.empty() ? fileName(f) : f.displayName;
    std::vector<ZipEntry> entries;
    for (const auto& dir : dirs) {
      // The interface follows the file's first edition, or 517 when it has none; types {67408,
      // 517} write 11507.
      entries.push_back({.name = dir + "/" + dir + ".toc",
                         .data = "## Interface: " + interfaceOf(f.types.empty() ? 517 : f.types.front()) +
                                 "\n## Title: " + p.name + "\n## Version: " + version +
                                 "\n## X-Curse-Project-ID: " + std::to_string(p.id) + "\n\n" + dir + ".lua\n"});
      entries.push_back({.name = dir + "/" + dir + ".lua", .data = "-- " + p.name + " " + version + "\n"});
    }
    for (auto& e : entries) e.mtime = kArchiveTime;  // the same bytes on every request
    return BuildZip(entries);
  }

  // Decides the downloadUrl, where nullopt becomes a JSON null. An address set on the file wins
  // over the project's distribution flag, and one set to the empty string means null.
  std::optional<Json> downloadAddress(const CFProject& p, const CFFile& f) const {
    if (f.downloadUrl) return f.downloadUrl->empty() ? std::nullopt : std::optional<Json>(*f.downloadUrl);
    // An unset optional does not equal false, so only an explicit refusal withholds the address.
    if (p.allowModDistribution == false) return std::nullopt;
    return Json(FileAddress(f));
  }

  // Each edition of the file adds one entry to both version lists, in the same order.
  Json fileJSON(const CFProject& p, const CFFile& f) const {
    Json versions = Json::array(), names = Json::array();
    for (std::int64_t t : f.types) {
      names.push_back(versionOf(t));
      versions.push_back({{"gameVersionName", versionOf(t)},
                          {"gameVersionPadded", "0"},
                          {"gameVersion", versionOf(t)},
                          {"gameVersionReleaseDate", "2026-11-04T00:00:00Z"},
                          {"gameVersionTypeId", t}});
    }
    auto url = downloadAddress(p, f);
    return Json{{"id", f.id},
                {"gameId", p.gameId},
                {"modId", p.id},
                {"isAvailable", true},
                {"displayName", f.displayName.empty() ? fileName(f) : f.displayName},
                {"fileName", fileName(f)},
                {"releaseType", f.releaseType},
                {"fileStatus", 4},
                {"hashes", Json::array()},
                {"fileDate", f.fileDate},
                {"fileLength", f.zip.empty() ? 4096 : f.zip.size()},  // nobody reads it: no archive built for it
                {"downloadCount", 10},
                {"downloadUrl", url ? *url : Json(nullptr)},
                {"gameVersions", names},
                {"sortableGameVersions", versions},
                {"dependencies", Json::array()},
                {"exposeAsAlternative", f.alternative ? Json(true) : Json(nullptr)},
                {"alternateFileId", 0},
                {"isServerPack", false},
                {"fileFingerprint", 1234},
                {"modules", Json::array({Json{{"name", fileName(f)}, {"fingerprint", 1}}})}};
  }

  // Builds latestFiles and latestFilesIndexes from separate flags, so a file can appear in one and
  // not the other. The links to files kept while grouping point into p.
  Json projectJSON(const CFProject& p) const {
    Json files = Json::array();
    // The newest indexed file of each edition and release type.
    std::map<std::pair<std::int64_t, int>, const CFFile*> newest;
    for (const CFFile& f : p.files) {
      if (f.inLatest) files.push_back(fileJSON(p, f));
      // Alternative files stay out of the index even when marked indexed, though they may still be
      // in latestFiles.
      if (!f.indexed || f.alternative) continue;
      for (std::int64_t t : f.types) {
        // A new slot starts as null, which the next line takes as empty. Newest means the highest
        // id, not the latest date: files 100 and 105 of edition 517 and the same release type
        // leave one entry, for 105. A file of two editions competes in both.
        auto& slot = newest[{t, f.releaseType}];
        if (!slot || f.id > slot->id) slot = &f;
      }
    }
    Json indexes = Json::array();
    for (const auto& [key, f] : newest) {
      indexes.push_back({{"gameVersion", versionOf(key.first)},
                         {"fileId", f->id},
                         {"filename", fileName(*f)},
                         {"releaseType", f->releaseType},
                         {"gameVersionTypeId", key.first},
                         {"modLoader", 0}});
    }
    Json cats = Json::array();
    for (std::int64_t c : p.categories) cats.push_back({{"id", c}, {"gameId", 1}, {"name", "Category"}});
    Json shots = Json::array();
    for (const std::string& s : p.screenshots) {
      shots.push_back(
          {{"id", 1}, {"modId", p.id}, {"title", "Screenshot"}, {"thumbnailUrl", s + "?thumb"}, {"url", s}});
    }
    // "-" asks for a project with no website, because an empty field already means the address
    // built from the slug.
    std::string website = p.websiteUrl == "-"    ? ""
                          : p.websiteUrl.empty() ? "https://www.curseforge.com/wow/addons/" + p.slug
                                                 : p.websiteUrl;
    return Json{
        {"id", p.id},
        {"gameId", p.gameId},
        {"name", p.name},
        {"slug", p.slug},
        {"links", {{"websiteUrl", website}, {"wikiUrl", ""}, {"issuesUrl", ""}, {"sourceUrl", ""}}},
        {"summary", p.summary},
        {"status", 4},
        {"downloadCount", p.downloads},
        {"isFeatured", false},
        {"primaryCategoryId", p.categories.empty() ? Json(nullptr) : Json(p.categories.front())},
        {"categories", cats},
        {"classId", nullptr},
        {"authors", Json::array({Json{{"id", 1}, {"name", p.author}, {"url", ""}}})},
        {"logo", p.logo ? Json{{"id", 1},
                               {"modId", p.id},
                               {"title", "logo.png"},
                               {"thumbnailUrl",
                                "https://media.forgecdn.net/avatars/thumbnails/" + std::to_string(p.id) + "/logo.png"},
                               {"url", "https://media.forgecdn.net/avatars/" + std::to_string(p.id) + "/logo.png"}}
                        : Json(nullptr)},
        {"screenshots", shots},
        {"mainFileId", p.files.empty() ? 0 : p.files.front().id},
        {"latestFiles", files},
        {"latestFilesIndexes", indexes},
        {"latestEarlyAccessFilesIndexes", Json::array()},
        {"dateCreated", "2019-08-27T10:11:12.5Z"},
        {"dateModified", p.dateModified},
        {"dateReleased", p.dateModified},
        {"allowModDistribution", p.allowModDistribution ? Json(*p.allowModDistribution) : Json(nullptr)},
        {"gamePopularityRank", 1},
        {"isAvailable", true},
        {"thumbsUpCount", p.likes},
        {"rating", nullptr}};
  }

  // Whether the project has a file the index lists for the edition.
  static bool offers(const CFProject& p, std::int64_t type) {
    // Uses the same conditions as the index in projectJSON, so a project found by edition also has
    // an index entry for that edition.
    return std::any_of(p.files.begin(), p.files.end(), [&](const CFFile& f) {
      return f.indexed && !f.alternative && std::find(f.types.begin(), f.types.end(), type) != f.types.end();
    });
  }

  // Filters the projects, sorts the matches, then cuts out the page, so the total counts matches
  // on all pages.
  Reply search(const FakeRequest& r) const {
    if (r.Param("gameId") != "1") return status(400);
    // An empty parameter takes the default, while a malformed one stays nullopt and is refused
    // below.
    auto index = number(r.Param("index").empty() ? "0" : r.Param("index"));
    auto size = number(r.Param("pageSize").empty() ? "50" : r.Param("pageSize"));
    // The null checks come first because the later terms dereference. The depth limit applies to
    // the end of the page: index 9950 with size 50 reaches 10000 and passes, 9951 does not.
    if (!index || !size || *index < 0 || *size < 1 || *size > 50 || *index + *size > kDepth) return status(400);
    const std::string filter = core::ToLowerUnicode(r.Param("searchFilter"));
    const std::string slug = core::ToLowerASCII(r.Param("slug"));
    // Nullopt turns these two filters off.
    auto type = number(r.Param("gameVersionTypeId"));
    auto category = number(r.Param("categoryId"));

    std::vector<const CFProject*> found;
    for (const auto& [id, p] : projects) {
      if (p.gameId != 1) continue;
      // The text may occur anywhere in the name or the summary, whereas the slug below must match
      // whole, ignoring ASCII case.
      if (!filter.empty() && core::ToLowerUnicode(p.name).find(filter) == std::string::npos &&
          core::ToLowerUnicode(p.summary).find(filter) == std::string::npos) {
        continue;
      }
      if (!slug.empty() && core::ToLowerASCII(p.slug) != slug) continue;
      if (type && !offers(p, *type)) continue;
      if (category && std::find(p.categories.begin(), p.categories.end(), *category) == p.categories.end()) continue;
      found.push_back(&p);
    }
    const std::string field = r.Param("sortField");
    // Sort keys are text so that dates and numbers share one comparison. Padding to 20 digits
    // makes text order agree with numeric order; unpadded, "9" would sort above "10".
    auto key = [&](const CFProject* p) -> std::string {
      if (field == "3") return p->dateModified;
      if (field == "11") return fmt::format("{:020}", p->id);
      if (field == "12") return fmt::format("{:020}", p->likes);
      return fmt::format("{:020}", p->downloads);  // popularity and downloads alike
    };
    // Highest key first; the stable sort leaves ties in ascending id order.
    std::stable_sort(found.begin(), found.end(),
                     [&](const CFProject* a, const CFProject* b) { return key(a) > key(b); });
    // Reversing the whole list also flips ties, which then run from high id to low.
    if (r.Param("sortOrder") == "asc") std::reverse(found.begin(), found.end());

    Json data = Json::array();
    // An index past the last match yields an empty page that still carries the real total.
    for (std::int64_t i = *index; i < *index + *size && i < static_cast<std::int64_t>(found.size()); ++i) {
      data.push_back(projectJSON(*found[static_cast<std::size_t>(i)]));
    }
    return page(data, *index, *size, found.size());
  }

  // Lists a project's served files, newest first. Unlike the search filter, the edition filter
  // here looks at types alone, so alternative and unindexed files are included.
  Reply files(const CFProject& p, const FakeRequest& r) const {
    auto type = number(r.Param("gameVersionTypeId"));
    auto size = number(r.Param("pageSize").empty() ? "50" : r.Param("pageSize"));
    if (!size || *size < 1 || *size > 50) return status(400);
    std::vector<const CFFile*> list;
    for (const CFFile& f : p.files) {
      if (!f.served) continue;
      if (type && std::find(f.types.begin(), f.types.end(), *type) == f.types.end()) continue;
      list.push_back(&f);
    }
    // Dates compare as text, so they need one common format; equal dates fall back to the higher
    // id.
    std::stable_sort(list.begin(), list.end(), [](const CFFile* a, const CFFile* b) {
      return a->fileDate != b->fileDate ? a->fileDate > b->fileDate : a->id > b->id;
    });
    Json data = Json::array();
    for (std::size_t i = 0; i < list.size() && static_cast<std::int64_t>(i) < *size; ++i) {
      data.push_back(fileJSON(p, *list[i]));
    }
    return page(data, 0, *size, list.size());
  }

  // The ids of a batch request body, or nothing when the body is not one.
  static std::optional<std::vector<std::int64_t>> ids(const std::string& body, const char* member) {
    auto j = core::ParseJSON(body);
    if (!j || !j->is_object()) return std::nullopt;
    const auto* list = core::Find(*j, member);
    if (!list || !list->is_array()) return std::nullopt;
    std::vector<std::int64_t> out;
    for (const auto& v : *list) {
      // One non-integer refuses the whole batch, while an empty array is valid and leads to an
      // empty data list.
      if (!v.is_number_integer()) return std::nullopt;
      out.push_back(v.get<std::int64_t>());
    }
    return out;
  }

  // Searches the files of all projects, treating an unserved file as unknown. The returned
  // pointers refer to the stored objects, which the single-file route relies on to compare owners.
  std::optional<std::pair<const CFProject*, const CFFile*>> file(std::int64_t id) const {
    for (const auto& [_, p] : projects) {
      for (const CFFile& f : p.files) {
        if (f.id == id && f.served) return std::make_pair(&p, &f);
      }
    }
    return std::nullopt;
  }

  // Routes a request under the lock. The order of checks matters: the override precedes the key,
  // the key precedes the routes, and each refusal flag sits just ahead of what it blocks.
  Reply api(const FakeRequest& r) const {
    std::lock_guard lock(mu);
    if (override_reply) return *override_reply;
    if (r.Header("x-api-key") != key || key.empty()) return status(403);
    // Relies on the route pattern having matched "/v1/", as substr throws on a path shorter than
    // the prefix. "/v1/mods/12/files" leaves the parts mods, 12 and files.
    std::string path = r.Path.substr(std::string_view("/v1").size());
    auto parts = core::Split(core::Trim(path, "/"), "/");

    if (r.Method == "GET" && path == "/games/1") {
      return json({{"id", 1}, {"name", "World of Warcraft"}, {"slug", "wow"}, {"status", 6}, {"apiStatus", 2}});
    }
    if (r.Method == "GET" && path == "/categories") {
      if (r.Param("gameId") != "1") return status(400);
      Json data = Json::array();
      for (const CFCategory& c : cats) {
        data.push_back({{"id", c.id},
                        {"gameId", 1},
                        {"name", c.name},
                        {"slug", core::ToLowerASCII(c.name)},
                        {"url", "https://www.curseforge.com/wow/addons/" + std::to_string(c.id)},
                        {"iconUrl", c.icon},
                        {"dateModified", "2014-05-08T17:13:22.28Z"},
                        {"isClass", c.isClass},
                        {"classId", c.isClass ? Json(nullptr) : Json(1)},
                        {"parentCategoryId", c.parent ? Json(c.parent) : Json(nullptr)},
                        {"displayIndex", 0}});
      }
      return json(data);
    }
    // Handled before the project refusal, so search has its own switch and keeps working when
    // projects are refused.
    if (r.Method == "GET" && path == "/mods/search") return refuse_search ? status(403) : search(r);
    if (refuse_projects) return status(403);

    if (r.Method == "POST" && path == "/mods") {
      auto want = ids(r.Body, "modIds");
      if (!want) return status(400);
      Json data = Json::array();
      // Keeps the order of the request, repeats repeated ids and leaves out unknown ones without
      // an error.
      for (std::int64_t id : *want) {
        if (auto it = projects.find(id); it != projects.end()) data.push_back(projectJSON(it->second));
      }
      return json(data);
    }
    if (r.Method == "POST" && path == "/mods/files") {
      auto want = ids(r.Body, "fileIds");
      if (!want) return status(400);
      Json data = Json::array();
      for (std::int64_t id : *want) {
        if (auto f = file(id)) data.push_back(fileJSON(*f->first, *f->second));
      }
      return json(data);
    }
    if (r.Method != "GET" || parts.size() < 2 || parts[0] != "mods") return status(404);
    auto id = number(parts[1]);
    // A malformed id and an unknown one both end up at end() and give 404.
    auto it = id ? projects.find(*id) : projects.end();
    if (it == projects.end()) return status(404);
    const CFProject& p = it->second;
    if (parts.size() == 2) return json(projectJSON(p));
    if (parts.size() == 3 && parts[2] == "description") {
      return json(p.description.empty() ? "<p>" + p.summary + "</p>" : p.description);
    }
    if (parts.size() == 3 && parts[2] == "files") return files(p, r);
    if (parts.size() == 4 && parts[2] == "files") {
      auto f = number(parts[3]) ? file(*number(parts[3])) : std::nullopt;
      // The lookup spans all projects, so the owner must be checked: a file of project 2 asked for
      // under project 1 is a 404.
      if (!f || f->first != &p) return status(404);
      return json(fileJSON(p, *f->second));
    }
    return status(404);
  }

  // Finds the file whose address has the requested path, whichever host was asked. The served flag
  // is not consulted, so a file hidden from the API still downloads. The key is checked after the
  // match, so an unknown path gives 404 even without a key.
  Reply cdn(const FakeRequest& r) const {
    std::lock_guard lock(mu);
    for (const auto& [_, p] : projects) {
      for (const CFFile& f : p.files) {
        auto u = core::URL::Parse(FileAddress(f));
        if (!u || u->Path != r.Path) continue;
        // The file hosts take the key too, and answer without it as the site says they do.
        if (r.Header("x-api-key") != key || key.empty()) return status(401);
        return Reply{.body = archive(p, f), .type = "application/zip"};
      }
    }
    return status(404);
  }
};

// The key is set before any route exists, so no lock is needed. Each handler holds its own
// shared_ptr to the state, which keeps it alive if the routes outlast this object.
FakeCurseForge::FakeCurseForge(FakeSites& sites, std::string key) : impl_(std::make_shared<Impl>()) {
  impl_->key = std::move(key);
  std::shared_ptr<Impl> impl = impl_;
  sites.Route(kAPIHost, "/v1/*", [impl](const FakeRequest& r) { return impl->api(r); });
  for (const char* host : {"edge.forgecdn.net", "mediafilez.forgecdn.net"}) {
    sites.Route(host, "/files/*", [impl](const FakeRequest& r) { return impl->cdn(r); });
  }
}

FakeCurseForge::~FakeCurseForge() = default;

// Adding an id again replaces the whole project, files included.
void FakeCurseForge::Add(CFProject p) {
  std::lock_guard lock(impl_->mu);
  // Copied out first so that the map key does not refer into the object being moved from.
  const std::int64_t id = p.id;
  impl_->projects.insert_or_assign(id, std::move(p));
}

void FakeCurseForge::AddCategory(CFCategory c) {
  std::lock_guard lock(impl_->mu);
  impl_->cats.push_back(std::move(c));
}

// An unknown id is ignored. The project's files disappear from the file hosts as well.
void FakeCurseForge::Remove(std::int64_t id) {
  std::lock_guard lock(impl_->mu);
  impl_->projects.erase(id);
}

// Takes effect from the next request on both the API and the file hosts; an empty key locks out
// both.
void FakeCurseForge::SetKey(std::string key) {
  std::lock_guard lock(impl_->mu);
  impl_->key = std::move(key);
}

void FakeCurseForge::RefuseSearch(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->refuse_search = on;
}

// The game, category and search endpoints and the file hosts go on answering.
void FakeCurseForge::RefuseProjects(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->refuse_projects = on;
}

// Passing nullopt brings back the normal API replies.
void FakeCurseForge::Override(std::optional<Reply> reply) {
  std::lock_guard lock(impl_->mu);
  impl_->override_reply = std::move(reply);
}

// The bare project object, without the "data" wrapper of an API reply, or the text "null" for an
// unknown id.
std::string FakeCurseForge::ProjectJSON(std::int64_t id) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->projects.find(id);
  return it == impl_->projects.end() ? "null" : impl_->projectJSON(it->second).dump();
}

// Uses the same builder as the file hosts, so a test can compare a download with this byte for
// byte. An unknown project or file gives an empty string.
std::string FakeCurseForge::Archive(std::int64_t project, std::int64_t file) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->projects.find(project);
  if (it == impl_->projects.end()) return {};
  for (const CFFile& f : it->second.files) {
    if (f.id == file) return Impl::archive(it->second, f);
  }
  return {};
}

// Splits the id at the thousands without padding the remainder: 5001234 gives 5001/234 and 5001007
// gives 5001/7. Reads only its argument, so it can be called with or without the lock held.
std::string FakeCurseForge::FileAddress(const CFFile& f) {
  return "https://edge.forgecdn.net/files/" + std::to_string(f.id / 1000) + "/" + std::to_string(f.id % 1000) + "/" +
         core::PathEscape(fileName(f));
}

}  // namespace quorvane::testkit
