/*
 * Answers requests from two sources: the whole file list, shared in memory, and a file-details
 * request for one project. Search, Lookup and MatchFolders need the list alone, Latest needs the
 * details alone, and Details joins both. Methods that use the list get it through entries or
 * snapshot, which reload it under the mutex when it is too old and hand out a shared reference.
 * The work then goes on outside the lock, on a list that a later reload replaces but does not
 * change.
 */
#include "source/wowi/wowi.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>

#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "source/text.h"
#include "source/wowi/wowi_list.h"
#include "wow/flavor.h"

namespace quorvane::source {

namespace {

std::string apiAddress(std::string_view path) { return core::GetEndpoints().WoWIAPI + std::string(path); }

// Project ids are decimal numbers; anything else never reaches the site.
core::Error checkID(const std::string& id) {
  // The whole text must be consumed: "123abc" stops early and leaves p short of the end, and a
  // number too large for 64 bits sets ec. The id becomes part of a request path, so callers check
  // it before they build the address.
  std::int64_t n = 0;
  const char* end = id.data() + id.size();
  if (auto [p, ec] = std::from_chars(id.data(), end, n); id.empty() || ec != std::errc() || p != end) {
    return core::Error::New("неверный ID WoWInterface: " + core::Quote(id));
  }
  return {};
}

// The first element of a file-details answer. The site answers an unknown id either with 404 or
// with an object ({"ERROR": ...}) in place of the list: both mean the project is not there.
struct FileDetails {
  core::Error err;
  const core::Value* first = nullptr;  // null when the list is empty
};

// The caller owns the parsed answer because the returned pointer leads into it; it must live as
// long as the result is used. An empty list is no error here: Latest turns it into ErrNotFound,
// while Details goes on without a description.
FileDetails fetchDetails(Client& client, const core::Context& ctx, const std::string& id, core::Value& answer) {
  core::Error err = client.GetJSON(ctx, apiAddress("/filedetails/" + id + ".json"), {}, answer);
  if (err) {
    if (IsStatus(err, {404})) return {core::Error::Of(ErrNotFound)};
    return {err};
  }
  if (!answer.is_array()) return {core::Error::Of(ErrNotFound)};
  if (answer.empty()) return {};
  return {{}, &answer.front()};
}

}  // namespace

WoWInterface::WoWInterface(Client& client, const core::Clock& clock) : client_(client), clock_(clock) {}
WoWInterface::~WoWInterface() = default;

std::shared_ptr<Source> NewWoWInterface(Client& client, const core::Clock& clock) {
  return std::make_shared<WoWInterface>(client, clock);
}

// ---- The file list ----

// A failed reload leaves the list in memory in use: the error counts only while there is none.
core::Error WoWInterface::load(const core::Context& ctx) {
  // Held through the download as well, so callers that arrive meanwhile wait and then find the
  // fresh list instead of fetching it again.
  std::lock_guard lock(mu_);
  core::Error err = loadLocked(ctx);
  return list_ ? core::Error{} : err;
}

// The caller must hold mu_. An error leaves list_ as it was, so callers look at list_ to learn
// whether there is still something to serve.
core::Error WoWInterface::loadLocked(const core::Context& ctx) {
  if (list_ && clock_.Now() - list_->loadedAt < kListAge) return {};
  // A stale disk copy still serves when the site cannot be reached; an answer that is no list
  // never replaces it.
  std::shared_ptr<wowiList> list;
  auto body = client_.Cached(ctx, apiAddress("/filelist.json"), "wowi-filelist.json", kListAge,
                             [&](std::string_view text) -> core::Error {
                               auto decoded = decodeFileList(text);
                               if (!decoded) {
                                 return core::Error::Wrap("WoWInterface вернул непонятный список: ", decoded.error());
                               }
                               // Set only once the text has decoded. The code after Cached uses
                               // the list without a null check, so a success must mean that this
                               // callback has accepted a text.
                               list = std::move(*decoded);
                               return {};
                             });
  if (!body) return body.error();
  // Counts from the load into memory, not from the age of the text: a stale disk copy is also used
  // for the full two hours before the next attempt.
  list->loadedAt = clock_.Now();
  list_ = std::move(list);  // published only now, indexes and all
  return {};
}

core::Result<std::shared_ptr<const wowiList>> WoWInterface::entries(const core::Context& ctx) {
  std::lock_guard lock(mu_);
  core::Error err = loadLocked(ctx);
  // Tested instead of err: after a failed reload the older list is still returned and the error is
  // dropped.
  if (!list_) return err;
  return list_;
}

// Takes the lock only after both loads are done, since each locks mu_ itself and a std::mutex
// cannot be locked twice by one thread. Once load succeeds list_ is set and is never cleared
// again, so the list in a snapshot is not null; the categories may be.
core::Result<WoWInterface::Snapshot> WoWInterface::snapshot(const core::Context& ctx) {
  if (core::Error err = load(ctx)) return err;
  (void)loadCategories(ctx);  // without categories, pages and counts simply lack them
  std::lock_guard lock(mu_);
  return Snapshot{list_, cats_};
}

// ---- Operations ----

core::Result<std::vector<Addon>> WoWInterface::Search(const core::Context& ctx, const std::string& query,
                                                      const wow::Flavor& flavor) {
  auto got = entries(ctx);
  if (!got) return got.error();
  // The result in got keeps this list alive even if another thread publishes a new one during the
  // search.
  const wowiList& l = **got;

  struct Hit {
    std::uint32_t index;
    int rank;
    int score;
    std::int64_t popularity;
  };
  std::vector<Hit> hits;
  const FoldedQuery q(query);
  for (std::uint32_t i = 0; i < l.entries.size(); ++i) {
    const wowiEntry& e = l.entries[i];
    auto [score, matched] = q.Match(e.NameFold, e.MoreFold);
    if (!matched) continue;
    hits.push_back({i, CompatRank(compatVerdict(l, e, flavor)), score, e.DownloadMonthly});
  }
  // Compatibility outweighs the quality of the match: rank 0 with score 10 comes before rank 1
  // with score 90. Monthly downloads settle equal scores, and full ties keep the order of the
  // list.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.score != b.score) return a.score > b.score;
    return a.popularity > b.popularity;
  });
  std::vector<Addon> out;
  // Results are cut after sorting, and only those that remain are turned into an Addon.
  for (std::size_t i = 0; i < hits.size() && i < kSearchLimit; ++i) {
    out.push_back(addon(l, l.entries[hits[i].index], flavor));
  }
  return out;
}

// Looks only at the text after the version, since a word before it may belong to the addon's own
// name. For "Bags-1.2-classic.zip" and version "1.2" the tail is "-classic". An empty version, one
// absent from the name or an empty tail gives no evidence, and the answer is false.
bool WoWInterface::builtForOtherFlavor(std::string_view file_name, std::string_view version,
                                       const wow::Flavor& flavor) {
  std::string name(file_name);
  if (name.ends_with(".zip")) name.resize(name.size() - 4);
  name = core::ToLowerUnicode(name);
  std::string ver = core::ToLowerUnicode(version);
  if (ver.empty()) return false;
  // The last occurrence counts: in "Top2-2.zip" with version "2" the first "2" is part of the
  // name.
  std::size_t at = name.rfind(ver);
  if (at == std::string::npos) return false;
  std::string_view tail = std::string_view(name).substr(at + ver.size());
  if (tail.empty()) return false;
  auto contains = [&](const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return tail.find(w) != std::string_view::npos; });
  };
  // The flavor's own words are tested first, so a file whose tail names several editions, this one
  // among them, is accepted.
  if (contains(flavor.Hints)) return false;
  return contains(flavor.OtherHints());
}

LatestResult WoWInterface::Latest(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor,
                                  Channel /*channel*/) {
  if (core::Error err = checkID(id)) return {.err = err};
  core::Value answer;
  FileDetails d = fetchDetails(client_, ctx, id, answer);
  if (d.err) return {.err = d.err};
  // An entry without a download address is of no use for an update and counts as not found, like
  // an empty list.
  if (!d.first || core::GetString(*d.first, "UIDownload").empty()) return {.err = core::Error::Of(ErrNotFound)};
  const core::Value& f = *d.first;

  std::string file_name = core::GetString(f, "UIFileName");
  std::string version = core::GetString(f, "UIVersion");
  if (builtForOtherFlavor(file_name, version, flavor)) return {.err = core::Error::Of(ErrNoFile)};

  const std::int64_t date = core::GetInt(f, "UIDate");
  Release r;
  r.Source = "wowi";
  r.ID = id;
  r.Name = unescapeHTML(core::GetString(f, "UIName"));
  r.URL = core::GetEndpoints().WoWIWeb + "/downloads/info" + id;
  r.Version = std::move(version);
  r.FileID = std::to_string(date);  // the file's time stamp tells one upload from the next
  r.FileName = std::move(file_name);
  r.Date = entryTime(date);
  r.Channel = "stable";
  r.DownloadURL = core::GetString(f, "UIDownload");
  r.MD5 = core::ToLowerASCII(core::GetString(f, "UIMD5"));
  std::string changelog(core::TrimSpace(core::GetString(f, "UIChangeLog")));
  // The text "none" in any letter case counts as no changelog.
  if (!changelog.empty() && !core::EqualFoldASCII(changelog, "none")) r.Changelog = truncate(changelog, 20000);
  return {.release = std::move(r)};
}

core::Result<source::Details> WoWInterface::Details(const core::Context& ctx, const std::string& id) {
  if (core::Error err = checkID(id)) return err;
  source::Details out;
  // A list that cannot be had is passed over here; it costs only the pictures.
  if (auto got = entries(ctx)) {
    const wowiList& l = **got;
    if (const wowiEntry* e = l.find(id)) {
      auto thumbs = l.thumbs(*e);
      auto images = l.images(*e);
      for (std::size_t i = 0; i < images.size(); ++i) {
        // The two lists are paired by position. With three images and two thumbnails, the third
        // image serves as its own thumbnail.
        std::string_view thumb = i < thumbs.size() ? thumbs[i] : images[i];
        addShot(out.Screenshots, std::string(thumb), std::string(images[i]), "");
      }
    }
  }
  core::Value answer;
  FileDetails d = fetchDetails(client_, ctx, id, answer);
  if (d.err) {
    // ErrNotFound is returned even when pictures were found; any other error only when there are
    // none to show.
    if (d.err.Is(ErrNotFound) || out.Screenshots.empty()) return d.err;
    return out;  // the pictures of the list are worth showing without the text
  }
  if (d.first) {
    PlainText text = BBCodeText(core::GetString(*d.first, "UIDescription"));
    out.Description = std::move(text.Text);
    // Pictures linked in the description come after those of the list and have no thumbnail.
    for (const std::string& pic : text.Pictures) addShot(out.Screenshots, "", pic, "");
  }
  return out;
}

// Makes no request per project, and needs no checkID: a malformed id is simply not in the index.
core::Result<Addon> WoWInterface::Lookup(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor) {
  auto got = entries(ctx);
  if (!got) return got.error();
  const wowiList& l = **got;
  const wowiEntry* e = l.find(id);
  if (!e) return core::Error::Of(ErrNotFound);
  return addon(l, *e, flavor);
}

core::Result<std::map<std::string, Addon>> WoWInterface::MatchFolders(const core::Context& ctx,
                                                                      const std::vector<std::string>& folders,
                                                                      const wow::Flavor& flavor) {
  auto got = entries(ctx);
  if (!got) return got.error();
  const wowiList& l = **got;

  // Both the installed folders and those an addon brings go through folderKey, so they are
  // compared in the same form.
  std::set<std::string, std::less<>> installed;
  for (const auto& f : folders) installed.insert(folderKey(f));

  struct Candidate {
    std::uint32_t index;
    bool complete;
    int rank;
    std::int64_t monthly;
  };
  std::map<std::string, Addon> out;
  std::vector<Candidate> cands;
  for (const auto& folder : folders) {
    auto installing = l.installing(folderKey(folder));
    if (installing.empty()) continue;
    cands.clear();
    for (std::uint32_t i : installing) {
      const wowiEntry& e = l.entries[i];
      // Complete means that every folder the addon would install is present. One that brings
      // "Bags" and "Bags_Config" is incomplete when only "Bags" is installed.
      auto dirs = l.dirs(e);
      bool complete = std::all_of(dirs.begin(), dirs.end(),
                                  [&](std::string_view d) { return installed.find(folderKey(d)) != installed.end(); });
      cands.push_back({i, complete, CompatRank(compatVerdict(l, e, flavor)), e.DownloadMonthly});
    }
    // Completeness comes first, so a popular addon with a missing folder cannot displace a smaller
    // one that is fully there.
    std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
      if (a.complete != b.complete) return a.complete;
      if (a.rank != b.rank) return a.rank < b.rank;
      return a.monthly > b.monthly;
    });
    const Candidate& best = cands.front();
    // An incomplete front means no candidate is complete, so looking at the first is enough. A
    // folder without an acceptable match is left out of the map, whose keys are the names as the
    // caller wrote them.
    if (best.complete && best.rank != 3) out.insert_or_assign(folder, addon(l, l.entries[best.index], flavor));
  }
  return out;
}

}  // namespace quorvane::source
