/*
 * Turns the text of the search box into ranked items, using the sites' answers and the index of
 * installed addons. Search first decides whether the text names one project, then builds one task
 * per site that can answer and hands them all to askAll. Tasks only fetch; the commits they return
 * write to the shared records and errors. The gathered records then pass through mergeRecords,
 * fill and rank in that order, because each works on what the one before it produced. A project
 * found on CurseForge by number or slug starts a second round through sameElsewhere before the
 * merge.
 */
#include "manager/search.h"

#include <re2/re2.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "manager/links.h"
#include "source/text.h"
#include "wow/flavor.h"
#include "wow/toc.h"

namespace quorvane::manager {

namespace {

// Ten digits or more are not a project number and are searched as words, so an accepted value fits
// a 32-bit integer: "12345" names a project, "1234567890" does not. Signs, spaces and letters rule
// it out too.
bool isProjectNumber(std::string_view s) {
  static const RE2 re("^[0-9]{1,9}$", RE2::Quiet);
  return RE2::FullMatch(s, re);
}

int position(const std::map<std::string, int>& priorities, const std::string& site) {
  auto it = priorities.find(site);
  return it == priorities.end() ? 0 : it->second;
}

// What the search box holds when it names one project instead of words to look for.
struct reference {
  std::string repo, slug, wowi, number;
  bool direct() const { return !repo.empty() || !slug.empty() || !wowi.empty() || !number.empty(); }
};

// Every recogniser sees the same text and more than one field may be filled; Search settles that
// by testing repo first, then wowi, then number and slug. When all stay empty, direct() is false
// and the text is searched as words. Spaces around the text must be gone already, or a number
// would not be seen as one.
reference recognise(const std::string& query) {
  reference r;
  r.repo = wow::GitHubRepo(query);
  r.slug = curseSlug(query);
  r.wowi = wowiProject(query);
  if (isProjectNumber(query)) r.number = query;
  return r;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SearchItem& i) {
  j = nlohmann::ordered_json::object();
  j["name"] = i.Name;
  j["summary"] = i.Summary;
  j["author"] = i.Author;
  j["thumb"] = i.Thumb;
  j["downloads"] = i.Downloads;
  j["stars"] = i.Stars;
  j["likes"] = i.Likes;
  j["updated"] = core::TimeJSON(i.Updated);
  j["compat"] = i.Compat;
  j["sources"] = i.Sources;
  core::PutOmitEmpty(j, "installed", i.Installed);
}

void to_json(nlohmann::ordered_json& j, const SearchResult& r) {
  j = nlohmann::ordered_json::object();
  j["items"] = nlohmann::ordered_json::array();
  for (const auto& i : r.Items) j["items"].push_back(i);
  j["errors"] = r.Errors;  // a map is written as an object, also when empty
  j["keyErrors"] = r.KeyErrors;
  j["skipped"] = r.Skipped;
  j["hidden"] = r.Hidden;
}

// Expects an item from mergeRecords, with Name, Compat and Sources set. The sort has to come
// first: the loop below takes the first non-empty text it meets, so the order of the records
// decides whose summary, author and picture are shown.
void fill(SearchItem& item, const std::map<std::string, int>& priorities, const installedIndex& installed) {
  // A lower rank is a better match. Records equal in both compatibility and site position keep the
  // order in which they arrived, since the sort is stable.
  std::stable_sort(item.Sources.begin(), item.Sources.end(), [&](const source::Addon& a, const source::Addon& b) {
    const int ra = source::CompatRank(a.Compat), rb = source::CompatRank(b.Compat);
    if (ra != rb) return ra < rb;
    return position(priorities, a.Source) < position(priorities, b.Source);
  });
  // Texts come from the best record that has one, while counts and the date take the largest value
  // and are not added up: 500 downloads on one site and 1200 on another show as 1200. Compat
  // starts as that of the record that created the item and changes only for a better rank.
  for (const auto& rec : item.Sources) {
    if (source::CompatRank(rec.Compat) < source::CompatRank(item.Compat)) item.Compat = rec.Compat;
    if (item.Summary.empty()) item.Summary = rec.Summary;
    if (item.Author.empty()) item.Author = rec.Author;
    if (item.Thumb.empty()) item.Thumb = rec.Thumb;
    item.Downloads = std::max(item.Downloads, rec.Downloads);
    item.Stars = std::max(item.Stars, rec.Stars);
    item.Likes = std::max(item.Likes, rec.Likes);
    item.Updated = std::max(item.Updated, rec.Updated);
    if (item.Installed.empty()) item.Installed = installed.match(rec);
  }
  // The name is tried only after no record matched an installed addon, so a match by record wins
  // over one by name. An empty name key is not looked up.
  if (item.Installed.empty()) {
    if (std::string key = nameKey(item.Name); !key.empty()) {
      auto it = installed.byName.find(key);
      if (it != installed.byName.end()) item.Installed = it->second;
    }
  }
}

// Items appear in the order their first record came, and each takes its Name and Compat from that
// record. The map holds indexes rather than pointers because out.items may move its elements as it
// grows.
Merged mergeRecords(const std::vector<source::Addon>& records, bool keep_incompatible) {
  Merged out;
  std::map<std::string, std::size_t> by_key;
  for (const auto& rec : records) {
    // Hidden counts records, not items: one addon left out on two sites adds 2. An addon with
    // another, compatible record still appears, without the one left out.
    if (rec.Compat == "no" && !keep_incompatible) {
      ++out.hidden;
      continue;
    }
    std::string key = nameKey(rec.Name);
    if (key.empty()) key = rec.Source + ":" + rec.ID;
    // The index offered is the one a new item would get. With two items present, a new key is
    // stored with 2 and the item is appended at 2; a known key keeps its old index and the record
    // joins that item.
    auto [it, made] = by_key.try_emplace(key, out.items.size());
    if (made) out.items.push_back(SearchItem{.Name = rec.Name, .Compat = rec.Compat});
    out.items[it->second].Sources.push_back(rec);
  }
  return out;
}

// Reads Summary, Author, Compat, Downloads and Stars, so fill must have run on every item; before
// that the summary is empty and the counts are zero.
void rank(std::vector<SearchItem>& items, std::string_view query, const wow::Flavor& flavor) {
  for (auto& item : items) {
    item.score = source::Score(query, item.Name, {item.Summary, item.Author});
    const std::string text = core::ToLowerUnicode(item.Name + " " + item.Summary);
    // The bonus is given once however many hints occur. The text is lower-cased but the hints are
    // not, so a hint has to be in lower case to be found.
    if (std::any_of(flavor.Hints.begin(), flavor.Hints.end(),
                    [&](const std::string& hint) { return text.find(hint) != std::string::npos; })) {
      item.score += 30;
    }
  }
  // Compatibility outweighs the score: an item with the better rank and score 10 stands before one
  // with a worse rank and score 90. Downloads and then stars only break ties, and items equal in
  // everything keep their merge order.
  std::stable_sort(items.begin(), items.end(), [](const SearchItem& a, const SearchItem& b) {
    const int ra = source::CompatRank(a.Compat), rb = source::CompatRank(b.Compat);
    if (ra != rb) return ra < rb;
    if (a.score != b.score) return a.score > b.score;
    if (a.Downloads != b.Downloads) return a.Downloads > b.Downloads;
    return a.Stars > b.Stars;
  });
  // Cut only after sorting, so the lowest items are the ones that go. They are not added to
  // Hidden.
  if (items.size() > kMaxItems) items.resize(kMaxItems);
}

// A site without ProjectLookup, or a project it does not have, gives an empty list and no error,
// so the user sees no failure for a site that merely lacks the project. Other errors are passed on
// and end up under the site in Errors.
core::Result<std::vector<source::Addon>> Finder::directProject(const core::Context& ctx, const std::string& site,
                                                               const std::string& number, const std::string& slug,
                                                               const wow::Install& install) {
  using Records = std::vector<source::Addon>;
  auto lookup = sites_.as<source::ProjectLookup>(site);
  if (!lookup) return Records{};
  std::string id = number;
  if (site == "wowi") {
    if (id.empty()) return Records{};
  } else if (site == "curseforge") {
    // A number is used as it is; only a slug costs an extra request to turn it into the id that
    // Lookup needs. With neither there is nothing to ask for.
    if (id.empty()) {
      auto resolver = sites_.as<source::SlugResolver>(site);
      if (!resolver || slug.empty()) return Records{};
      auto resolved = resolver->ResolveSlug(ctx, slug);
      if (!resolved)
        return resolved.error().Is(source::ErrNotFound) ? core::Result<Records>(Records{}) : resolved.error();
      id = *resolved;
    }
  } else {
    return Records{};
  }
  auto found = lookup->Lookup(ctx, id, install.Flavor);
  if (!found) return found.error().Is(source::ErrNotFound) ? core::Result<Records>(Records{}) : found.error();
  return Records{*found};
}

// The author is the part of the path before the slash: "owner/addon" gives "owner". Without a
// slash, find returns npos and the whole text is used.
core::Result<std::vector<source::Addon>> Finder::directGitHub(const core::Context& ctx, const std::string& repo,
                                                              const wow::Install& install) {
  source::LatestResult latest = releases_.latest(ctx, "github", repo, false, install);
  if (latest.err) return latest.err;
  const source::Release& rel = latest.release;
  source::Addon a;
  a.Source = "github";
  a.ID = repo;
  a.Name = rel.Name;
  a.Summary = "Репозиторий " + core::Endpoints::HostOf(core::GetEndpoints().GitHubWeb) + "/" + repo;
  a.Author = repo.substr(0, repo.find('/'));
  a.URL = rel.URL;
  a.Updated = rel.Date;
  a.Version = rel.Version;
  a.Compat = "unknown";
  a.CompatNote = rel.Note;
  return std::vector<source::Addon>{std::move(a)};
}

// Asks each site for the record's name as an ordinary search, then keeps only answers whose name
// key equals the record's. A name without a key returns at once, as it could not be compared.
std::vector<source::Addon> Finder::sameElsewhere(const core::Context& ctx, const std::vector<source::Addon>& results,
                                                 const wow::Install& install, const source::Addon& record) {
  std::vector<source::Addon> kept;
  const std::string key = nameKey(record.Name);
  if (key.empty()) return kept;
  std::set<std::string> noted;
  // Starts with what the caller already has, so those projects are not returned a second time. The
  // commits add to it, which also drops a project that appears twice in the answers.
  for (const auto& r : results) noted.insert(candidateKey(r.Source, r.ID));

  const Sites::View view = sites_.view();
  std::vector<Task> tasks;
  for (const auto& info : view.infos()) {
    if (!view.usable(info.ID) || info.ID == record.Source) continue;
    auto adapter = sites_.adapter(info.ID);
    // The name and flavor are copied into the task, but key, noted and kept are locals of this
    // function reached by reference. No commit may therefore run after askAll has returned.
    tasks.push_back([adapter, name = record.Name, flavor = install.Flavor, &key, &noted,
                     &kept](const core::Context& task_ctx) -> Commit {
      auto found = adapter->Search(task_ctx, name, flavor);
      if (!found) return nullptr;  // the search goes on without this site
      return [found = std::move(*found), &key, &noted, &kept] {
        for (const auto& a : found) {
          // The name is compared first, so an answer with another name never enters noted. The
          // insert is both the test and the note: its second value is false for a project already
          // seen.
          if (nameKey(a.Name) != key || !noted.insert(candidateKey(a.Source, a.ID)).second) continue;
          kept.push_back(a);
        }
      };
    });
  }
  (void)askAll(bg_, ctx, limits_.elsewhere, limits_.grace, std::move(tasks));
  return kept;
}

// A missing client is an error even for an empty query. Failures of single sites do not fail the
// search: they are listed in the result beside whatever the other sites found.
core::Result<SearchResult> Finder::Search(const core::Context& ctx, const std::string& query,
                                          bool include_incompatible) {
  auto install = clients_.Current();
  if (!install) return install.error();
  SearchResult out;
  const std::string q(core::TrimSpace(query));
  if (q.empty()) return out;
  const reference ref = recognise(q);

  // Each site's slow part runs on its own task; what it found is taken under the lock of askAll.
  using Records = core::Result<std::vector<source::Addon>>;
  std::vector<source::Addon> records;
  std::vector<std::string> asked;
  std::vector<Task> tasks;
  const Sites::View view = sites_.view();
  for (const auto& info : view.infos()) {
    // A disabled site leaves no trace in the result, while an enabled one that is not ready is
    // listed in Skipped with its reason.
    if (!info.Enabled) continue;
    if (!info.Ready) {
      out.Skipped[info.ID] = view.why(info.ID);
      continue;
    }
    std::function<Records(const core::Context&)> ask;
    const std::string site = info.ID;
    // A repository goes to GitHub alone and a wowi reference to that site alone. A plain number or
    // a slug is offered to all ready sites, and directProject returns nothing for those that
    // cannot use it. Only plain words reach the adapters' own Search.
    if (!ref.repo.empty()) {
      if (site == "github")
        ask = [this, ref, inst = *install](const core::Context& c) { return directGitHub(c, ref.repo, inst); };
    } else if (!ref.wowi.empty()) {
      if (site == "wowi")
        ask = [this, ref, inst = *install](const core::Context& c) {
          return directProject(c, "wowi", ref.wowi, "", inst);
        };
    } else if (ref.direct()) {
      ask = [this, site, ref, inst = *install](const core::Context& c) {
        return directProject(c, site, ref.number, ref.slug, inst);
      };
    } else {
      ask = [adapter = sites_.adapter(site), q, flavor = install->Flavor](const core::Context& c) {
        return adapter->Search(c, q, flavor);
      };
    }
    if (!ask) continue;  // this site cannot have what the reference names
    // asked and tasks must grow together: askAll answers by task index, and a site missing from
    // asked would put the "too slow" message under the wrong name.
    asked.push_back(site);
    // The outer function does the slow request without touching shared data. Only the returned
    // commit writes to records or out, so the request itself needs no lock.
    tasks.push_back([ask = std::move(ask), site, &records, &out](const core::Context& c) -> Commit {
      Records got = ask(c);
      if (got)
        return [found = std::move(*got), &records] { records.insert(records.end(), found.begin(), found.end()); };
      return [err = overran(c, got.error()), site, &out] {
        out.Errors[site] = err.text();
        if (source::IsKeyError(err)) out.KeyErrors.push_back(site);
      };
    });
  }
  // The installed addons are read from the disk while the sites answer.
  installedIndex installed;
  // The index has to be complete before fill uses it, which is why it is built inside this call. A
  // false entry in taken means that site's commit was not applied, so its error is set below.
  std::vector<bool> taken = askAll(bg_, ctx, limits_.site, limits_.grace, std::move(tasks),
                                   [&] { installed = grouping_.index(ctx, *install); });
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (!taken[i]) out.Errors[asked[i]] = tooSlow().text();
  }

  // A number may belong to unrelated projects on different sites, so the name to look for is taken
  // from the CurseForge record alone. Without such a record there is no second round. This round
  // has its own time limit, which comes on top of the first.
  if (!ref.number.empty() || !ref.slug.empty()) {
    auto cf =
        std::find_if(records.begin(), records.end(), [](const source::Addon& a) { return a.Source == "curseforge"; });
    if (cf != records.end()) {
      const source::Addon first = *cf;
      auto more = sameElsewhere(ctx, records, *install, first);
      records.insert(records.end(), more.begin(), more.end());
    }
  }

  // A project named directly is kept even when it is made for another client; otherwise the user
  // would get an empty list for something that was found.
  Merged merged = mergeRecords(records, include_incompatible || ref.direct());
  out.Hidden = merged.hidden;
  for (auto& item : merged.items) fill(item, view.priorities(), installed);
  rank(merged.items, q, install->Flavor);
  out.Items = std::move(merged.items);
  return out;
}

}  // namespace quorvane::manager
