/*
 * Plays a JSON API host and a file host over one ordered list of projects. The api handler answers
 * the file list, a fixed category list and the details of requested ids; details extends a list
 * entry with a digest and a link that the download handler resolves by id. Digest and download
 * both come from the same archive helper, which is what makes them agree. The handlers and the
 * public methods that use the State lock its mutex once, and the helpers below them expect it to
 * be held.
 */
#include "support/fake_wowi.h"

#include <mutex>

#include "core/crypto.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"
#include "support/zip_builder.h"

namespace quorvane::testkit {

namespace {

using core::Json;

Reply json(const Json& body) { return Reply{.body = core::DumpJSON(body)}; }

// The result has at least one element in either case, which fileNameOf needs for its call to
// front().
std::vector<std::string> foldersOf(const WoWIProject& p) {
  if (!p.folders.empty()) return p.folders;
  std::string name;
  for (char c : p.name) {
    if (c != ' ') name += c;
  }
  return {name};
}

std::string fileNameOf(const WoWIProject& p) {
  // "Hotkey Halo" at version "v2.8.3" gives HotkeyHalo-v2.8.3.zip when no folders and no file name
  // are set.
  return p.fileName.empty() ? foldersOf(p).front() + "-" + p.version + ".zip" : p.fileName;
}

}  // namespace

struct FakeWoWInterface::State {
  mutable std::mutex mu;
  std::optional<Reply> failure;
  std::vector<WoWIProject> projects;

  // The pointer aims into the vector, so it is good only while the caller keeps mu locked.
  const WoWIProject* find(const std::string& id) const {
    for (const auto& p : projects) {
      if (p.id == id) return &p;
    }
    return nullptr;
  }

  // Runs once for the digest in details and again for each download, so two builds of an unchanged
  // project must match byte for byte. Anything that varies between calls, such as the current
  // time, would break the digest.
  static std::string archive(const WoWIProject& p) {
    if (!p.zip.empty()) return p.zip;
    const std::string iface = p.interface.empty() ? "120105" : p.interface;
    std::vector<ZipEntry> entries;
    for (const auto& dir : foldersOf(p)) {
      entries.push_back({.name = dir + "/" + dir + ".toc",
                         .data = "## Interface: " + iface + "\n## Title: " + p.name + "\n## Version: " + p.version +
                                 "\n## X-WoWI-ID: " + p.id + "\n\n" + dir + ".lua\n"});
      entries.push_back({.name = dir + "/" + dir + ".lua", .data = "-- " + p.name + " " + p.version + "\n"});
    }
    for (auto& e : entries) e.mtime = kArchiveTime;  // the same bytes on every request
    return BuildZip(entries);
  }

  // The totals go out as decimal strings while UIDate stays a number, so a client has to read both
  // kinds.
  static Json entry(const WoWIProject& p) {
    // "12.1.5" becomes an object with that version and the name "Edition 12.1.5". A project
    // without any gets null further down, not this empty array.
    Json compat = Json::array();
    for (const auto& v : p.compatibility) compat.push_back({{"version", v}, {"name", "Edition " + v}});
    return Json{{"UID", p.id},
                {"UICATID", p.category},
                {"UIVersion", p.version},
                {"UIDate", p.date},
                {"UIName", p.name},
                {"UIAuthorName", p.author},
                {"UIFileInfoURL", "https://www.wowinterface.com/downloads/info" + p.id + ".html"},
                {"UIDownloadTotal", std::to_string(p.downloads)},
                {"UIDownloadMonthly", std::to_string(p.monthly)},
                {"UIFavoriteTotal", std::to_string(p.favorites)},
                {"UICompatibility", p.compatibility.empty() ? Json(nullptr) : compat},
                {"UIDir", foldersOf(p)},
                {"UIIMG_Thumbs", nullptr},
                {"UIIMGs", nullptr},
                {"UISiblings", nullptr},
                {"UIDonationLink", ""}};
  }

  // Starts from the list entry, so the list and the details can't disagree on the fields they
  // share.
  Json details(const WoWIProject& p) const {
    Json d = entry(p);
    // A pending project gets 32 zeros, since download sends a page in place of its archive and no
    // digest could be compared.
    d["UIMD5"] = p.pending ? std::string(32, '0') : core::HexDigest(core::Digest::MD5, archive(p));
    d["UIFileName"] = fileNameOf(p);
    d["UIDownload"] = DownloadURL(p);
    d["UIPending"] = p.pending ? "1" : "0";
    d["UIDescription"] = p.description;
    d["UIChangeLog"] = p.changelog;
    d["UIHitCount"] = "10";
    d["UIHitCountMonthly"] = "1";
    return d;
  }

  Reply api(const FakeRequest& r) const {
    std::lock_guard lock(mu);
    if (failure) return *failure;
    const std::string prefix = kAPI;
    if (!r.Path.starts_with(prefix + "/")) return Reply{.status = 404, .body = R"({"ERROR":"Not found."})"};
    // With the API prefix cut off, the tests below compare short paths such as /filelist.json.
    const std::string path = r.Path.substr(prefix.size());
    if (path == "/filelist.json") {
      Json list = Json::array();
      for (const auto& p : projects) list.push_back(entry(p));
      return json(list);
    }
    if (path == "/categorylist.json") {
      // Fixed data that doesn't depend on the projects: the count stays "1" whatever was added.
      // Category 19 is the default of a project and names 23 as a parent.
      return json(Json::array({Json{{"UICATID", "19"},
                                    {"UICATTitle", "Action Bar Mods"},
                                    {"UICATICON", ""},
                                    {"UICATFileCount", "1"},
                                    {"UICATParentIDs", Json::array({"0", "23"})}},
                               Json{{"UICATID", "23"},
                                    {"UICATTitle", "UI Modifications"},
                                    {"UICATICON", ""},
                                    {"UICATFileCount", "0"},
                                    {"UICATParentIDs", nullptr}}}));
    }
    // "/filedetails/<id>[,<id>...].json": the known ones, or the site's object for none.
    if (path.starts_with("/filedetails/") && path.ends_with(".json")) {
      // 13 is the length of "/filedetails/" and 5 that of ".json", so "/filedetails/24871,5.json"
      // leaves "24871,5".
      std::string ids = path.substr(13, path.size() - 13 - 5);
      Json found = Json::array();
      // The reply follows the order of the request. Unknown ids are skipped, and an id asked for
      // twice appears twice.
      for (const auto& id : core::Split(ids, ",")) {
        if (const WoWIProject* p = find(std::string(id))) found.push_back(details(*p));
      }
      // An object where the other case sends an array, so a client must check the shape before it
      // walks the result.
      if (found.empty()) return json(Json{{"ERROR", "No AddOn found."}});
      return json(found);
    }
    return Reply{.status = 404, .body = R"({"ERROR":"Not found."})"};
  }

  Reply download(const FakeRequest& r) const {
    std::lock_guard lock(mu);
    // Only id decides; the d and minion parameters that DownloadURL adds are not looked at.
    const WoWIProject* p = find(r.Param("id"));
    if (!p) return Reply{.status = 404, .body = "File not found", .type = "text/html"};
    if (p->pending) {
      return Reply{.body =
                       "<!DOCTYPE html><html><body><div>This file has Not Yet Been Approved by a moderator."
                       "</div></body></html>",
                   .type = "text/html; charset=utf-8"};
    }
    return Reply{.body = archive(*p), .type = "application/zip"};
  }
};

FakeWoWInterface::FakeWoWInterface(FakeSites& sites) : state_(std::make_shared<State>()) {
  // The handlers hold no ownership, so after this object is gone both routes answer 404.
  std::weak_ptr<State> weak = state_;
  sites.Route(kAPIHost, std::string(kAPI) + "/*", [weak](const FakeRequest& r) {
    auto s = weak.lock();
    return s ? s->api(r) : Reply{.status = 404};
  });
  sites.Route(kFileHost, "/downloads/getfile.php", [weak](const FakeRequest& r) {
    auto s = weak.lock();
    return s ? s->download(r) : Reply{.status = 404};
  });
}

FakeWoWInterface::~FakeWoWInterface() = default;

void FakeWoWInterface::Add(WoWIProject p) {
  std::lock_guard lock(state_->mu);
  for (auto& have : state_->projects) {
    if (have.id == p.id) {
      // Keeps the project's position in the file list.
      have = std::move(p);
      return;
    }
  }
  state_->projects.push_back(std::move(p));
}

void FakeWoWInterface::Remove(const std::string& id) {
  std::lock_guard lock(state_->mu);
  std::erase_if(state_->projects, [&](const WoWIProject& p) { return p.id == id; });
}

void FakeWoWInterface::Fail(std::optional<Reply> reply) {
  std::lock_guard lock(state_->mu);
  state_->failure = std::move(reply);
}

std::string FakeWoWInterface::DownloadURL(const WoWIProject& p) {
  // The date goes from milliseconds to seconds: 1793564625000 gives d=1793564625.
  return std::string("https://") + kFileHost + "/downloads/getfile.php?id=" + core::QueryEscape(p.id) +
         "&d=" + std::to_string(p.date / 1000) + "&minion";
}

std::string FakeWoWInterface::Archive(const std::string& id) const {
  std::lock_guard lock(state_->mu);
  // An unknown id gives an empty string. A pending project still gives its archive here, although
  // download would send the page.
  const WoWIProject* p = state_->find(id);
  return p ? State::archive(*p) : std::string();
}

}  // namespace quorvane::testkit
