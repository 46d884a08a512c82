/*
 * Lets the player browse the catalogues of one or several addon sites as a single list. A call
 * resolves the site list to browsers, asks the sites through askAll under a time limit, and merges
 * what came back; a site that fails or is late gets a Trouble of its own while the others still
 * show. Browse keeps one feed per site and hands back a cursor of positions, from which the next
 * call resumes. Merged category IDs work the same way: mergeCategories writes them and categoryIDs
 * takes them apart. Pages and details are cached under separate mutexes.
 */
#include "manager/catalog.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <set>

#include "core/json.h"
#include "core/strings.h"
#include "wow/flavor.h"

namespace quorvane::manager {

namespace {

// Cursor positions become a page and an offset through this number: position 85 is page 2, entry
// 5. A site with another page size would repeat or skip entries when a listing resumes.
constexpr std::size_t kPageSize = 40;  // every site's catalogue page
// The first page counts too, so one call sees at most 4 * 40 = 160 entries of a site.
constexpr int kMaxReads = 4;           // pages one site may be asked for in one call
constexpr auto kPageAge = std::chrono::seconds(300);
// Passing this limit empties the whole page cache instead of evicting single pages.
constexpr std::size_t kMaxPages = 300;
constexpr auto kDetailsAge = std::chrono::seconds(1800);
// A cursor position past this is no position anyone reached by paging.
constexpr std::int64_t kMaxPosition = std::int64_t{1} << 30;

// Corresponding categories of CurseForge and WoWInterface, row by row.
constexpr std::pair<const char*, const char*> kRows[] = {
    {"1018", "19"},  {"1006", "147"}, {"1002", "94"},  {"1009", "20"},  {"1014", "45"},  {"1005", "22"},
    {"1001", "55"},  {"1020", "39"},  {"1036", "120"}, {"1024", "57"},  {"1021", "58"},  {"1242", "152"},
    {"1026", "60"},  {"1027", "61"},  {"1025", "62"},  {"1029", "63"},  {"1019", "25"},  {"1032", "150"},
    {"1085", "146"}, {"1007", "26"},  {"1031", "35"},  {"1469", "155"}, {"1008", "95"},  {"1010", "53"},
    {"1012", "97"},  {"1011", "24"},  {"1038", "100"}, {"1017", "27"},  {"1063", "109"}, {"1066", "108"},
    {"1065", "99"},  {"1015", "40"},  {"1004", "96"},  {"1013", "18"},  {"1060", "114"}, {"1055", "98"},
    {"1016", "21"},
};

std::string join(const std::vector<std::string>& parts) { return core::Join(parts, ","); }

}  // namespace

// ---- Records ----

void to_json(nlohmann::ordered_json& j, const CatalogInfo& c) {
  j = nlohmann::ordered_json::object();
  j["id"] = c.ID;
  j["name"] = c.Name;
  j["ready"] = c.Ready;
  core::PutOmitEmpty(j, "reason", c.Reason);
  j["sorts"] = c.Sorts;
}

// Writes into an object that already exists, so the category and browse results carry "error" and
// "key" at their own top level.
void putTrouble(nlohmann::ordered_json& j, const Trouble& t) {
  core::PutOmitEmpty(j, "error", t.Error);
  core::PutOmitEmpty(j, "key", t.Key);
}

void to_json(nlohmann::ordered_json& j, const Trouble& t) {
  j = nlohmann::ordered_json::object();
  putTrouble(j, t);
}

namespace {
nlohmann::ordered_json sitesJSON(const std::map<std::string, Trouble>& sites) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [id, t] : sites) j[id] = t;
  return j;
}
}  // namespace

void to_json(nlohmann::ordered_json& j, const CategoryResult& r) {
  j = nlohmann::ordered_json::object();
  j["source"] = r.Source;
  j["categories"] = nlohmann::ordered_json::array();
  for (const auto& c : r.Categories) j["categories"].push_back(c);
  if (!r.Sites.empty()) j["sites"] = sitesJSON(r.Sites);
  putTrouble(j, r.trouble);
}

void to_json(nlohmann::ordered_json& j, const BrowseResult& r) {
  j = nlohmann::ordered_json::object();
  j["source"] = r.Source;
  j["items"] = nlohmann::ordered_json::array();
  for (const auto& i : r.Items) j["items"].push_back(i);
  j["more"] = r.More;
  core::PutOmitEmpty(j, "cursor", r.Cursor);
  if (!r.Sites.empty()) j["sites"] = sitesJSON(r.Sites);
  putTrouble(j, r.trouble);
}

// The order of the tests matters: a missing key gets its own wording before the general key
// errors. The flag is true for both key cases, telling the reader that a key is the remedy, and
// false for timeouts and other failures.
Trouble trouble(const core::Error& err) {
  if (err.Is(source::ErrNeedKey)) return {"каталог открывается только с личным ключом, а он не задан", true};
  if (source::IsKeyError(err)) return {err.text(), true};
  if (err.Is(core::ErrDeadlineExceeded)) return {"сайт не ответил вовремя", false};
  return {err.text(), false};
}

// ---- Categories of several sites ----

const std::vector<std::map<std::string, std::string>>& crossSiteTable() {
  // Built on first use and then shared; C++ makes the initialization of a function's static
  // thread-safe. Each row maps a site's id to its category id.
  static const auto table = [] {
    std::vector<std::map<std::string, std::string>> rows;
    for (const auto& [cf, wowi] : kRows) rows.push_back({{"curseforge", cf}, {"wowi", wowi}});
    return rows;
  }();
  return table;
}

// Joins categories in three passes: groups from the cross-site table, a group of one for each
// category left over, then parents, once every merged ID exists. The groups hold pointers into
// answers, which must stay unchanged until the result is built.
std::vector<source::Category> mergeCategories(const std::vector<std::string>& ids,
                                              const std::map<std::string, std::vector<source::Category>>& answers) {
  struct member {
    std::string site;
    const source::Category* cat;
  };
  std::map<std::string, const source::Category*> index;  // "site:id"
  for (const auto& id : ids) {
    auto it = answers.find(id);
    if (it == answers.end()) continue;
    for (const auto& c : it->second) index.try_emplace(id + ":" + c.ID, &c);
  }
  std::vector<std::vector<member>> groups;
  std::set<std::string> used;
  // Members follow the order of ids, so the first chosen site that has the category later supplies
  // its name. A row matched by a single site still forms a group.
  for (const auto& row : crossSiteTable()) {
    std::vector<member> members;
    for (const auto& id : ids) {
      auto cat = row.find(id);
      if (cat == row.end()) continue;
      auto found = index.find(id + ":" + cat->second);
      if (found == index.end()) continue;
      members.push_back({id, found->second});
      used.insert(found->first);
    }
    if (!members.empty()) groups.push_back(std::move(members));
  }
  for (const auto& id : ids) {
    auto it = answers.find(id);
    if (it == answers.end()) continue;
    for (const auto& c : it->second) {
      if (!used.count(id + ":" + c.ID)) groups.push_back({{id, &c}});
    }
  }

  std::vector<source::Category> out;
  std::map<std::string, std::size_t> group_of;  // "site:id" -> group
  for (std::size_t g = 0; g < groups.size(); ++g) {
    source::Category merged;
    std::vector<std::string> pairs;
    for (const auto& m : groups[g]) {
      pairs.push_back(m.site + ":" + m.cat->ID);
      group_of.try_emplace(pairs.back(), g);
      merged.Sites.push_back(m.site);
      if (merged.Icon.empty()) merged.Icon = m.cat->Icon;
    }
    // The ID spells out its members, for example "curseforge:1018+wowi:19", or "wowi:19" for one
    // alone. categoryIDs relies on this form.
    merged.ID = core::Join(pairs, "+");
    merged.Name = groups[g].front().cat->Name;
    // A merged category keeps the default Count, because adding up the sites would count an addon
    // listed on both of them twice.
    if (groups[g].size() == 1) merged.Count = groups[g].front().cat->Count;
    out.push_back(std::move(merged));
  }
  // The first member whose parent is known decides. A parent that landed in the same group is
  // passed over, or the category would become its own parent.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const auto& m : groups[g]) {
      if (m.cat->Parent.empty()) continue;
      auto parent = group_of.find(m.site + ":" + m.cat->Parent);
      if (parent == group_of.end() || parent->second == g) continue;
      out[g].Parent = out[parent->second].ID;
      break;
    }
  }
  // Lower-cased names are computed once and sorted with their indexes, so the categories
  // themselves move just once. Equal names keep their group order.
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(core::ToLowerUnicode(out[i].Name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<source::Category> sorted;
  sorted.reserve(out.size());
  for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
  return sorted;
}

// Gives the category to ask of each site. An empty category means the whole catalogue of every
// chosen site; a "site:id+site:id" text yields an entry for each chosen site it names. Sites
// without an entry are left out of the browsing.
std::map<std::string, std::string> categoryIDs(const std::vector<std::string>& ids, std::string_view category) {
  std::map<std::string, std::string> out;
  if (category.empty()) {
    for (const auto& id : ids) out[id] = "";
  } else if (category.find(':') != std::string_view::npos) {
    for (const auto& part : core::Split(category, "+")) {
      auto colon = part.find(':');
      if (colon == std::string::npos) continue;
      std::string site = part.substr(0, colon);
      if (std::find(ids.begin(), ids.end(), site) != ids.end()) out[site] = part.substr(colon + 1);
    }
  } else if (ids.size() == 1) {
    // A bare ID is clear with a single site. With several sites it matches none, the map stays
    // empty and Browse returns an empty list without an error.
    out[ids.front()] = std::string(category);
  }
  return out;
}

// Reads "curseforge:85,wowi:40" into positions. A part without a colon, with trailing characters
// such as "wowi:4x", or with a number too large for 64 bits is skipped, so that site starts from
// the beginning. Negative numbers pass here and are raised to 0 in Browse.
std::map<std::string, std::int64_t> parseCursor(std::string_view cursor) {
  std::map<std::string, std::int64_t> out;
  for (const auto& raw : core::Split(cursor, ",")) {
    std::string_view part = core::TrimSpace(raw);
    auto colon = part.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view number = part.substr(colon + 1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (ec != std::errc() || end != number.data() + number.size()) continue;
    out[std::string(part.substr(0, colon))] = std::clamp(n, -kMaxPosition, kMaxPosition);
  }
  return out;
}

// ---- Choosing catalogues ----

std::vector<CatalogInfo> Catalog::Catalogs() const {
  std::vector<CatalogInfo> out;
  const Sites::View view = sites_.view();
  for (const auto& info : view.infos()) {
    if (!info.Enabled) continue;
    auto b = sites_.as<source::Browser>(info.ID);
    if (!b) continue;
    out.push_back({info.ID, info.Name, info.Ready, info.Reason, b->Sorts()});
  }
  return out;
}

core::Result<std::shared_ptr<source::Browser>> Catalog::browser(const std::string& site) const {
  if (!sites_.adapter(site)) return core::Error::New("неизвестный источник " + core::Quote(site));
  auto b = sites_.as<source::Browser>(site);
  if (!b) return core::Error::New("у " + sites_.name(site) + " нет каталога");
  return b;
}

// Keeps the order given and drops blanks and repeats. One unknown site, or one without a
// catalogue, fails the whole choice.
core::Result<Catalog::Chosen> Catalog::browsers(const std::string& sites) const {
  Chosen out;
  for (const auto& part : core::Split(sites, ",")) {
    std::string id(core::TrimSpace(part));
    if (id.empty() || out.browsers.count(id)) continue;
    auto b = browser(id);
    if (!b) return b.error();
    out.ids.push_back(id);
    out.browsers[id] = *b;
  }
  if (out.ids.empty()) return core::Error::New("не выбран сайт каталога");
  return out;
}

// ---- Categories ----

core::Result<CategoryResult> Catalog::Categories(const core::Context& ctx, const std::string& sites) {
  auto install = clients_.Current();
  if (!install) return install.error();
  auto chosen = browsers(sites);
  if (!chosen) return chosen.error();
  CategoryResult out;
  out.Source = join(chosen->ids);

  std::map<std::string, std::vector<source::Category>> answers;
  std::vector<Task> tasks;
  for (const auto& id : chosen->ids) {
    tasks.push_back(
        [b = chosen->browsers[id], flavor = install->Flavor, id, &answers, &out](const core::Context& c) -> Commit {
          // The request itself touches no shared data; answers and out change inside the returned
          // Commit.
          auto got = b->Categories(c, flavor);
          if (got) return [cats = std::move(*got), id, &answers] { answers[id] = cats; };
          return [t = trouble(overran(c, got.error())), id, &out] { out.Sites[id] = t; };
        });
  }
  auto taken = askAll(bg_, ctx, limits_.site, limits_.grace, std::move(tasks));
  // Results come in the order of the tasks, which is the order of ids, so the index names the late
  // site.
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (!taken[i]) out.Sites[chosen->ids[i]] = trouble(tooSlow());
  }

  // With no answers at all, the first site's trouble also becomes the trouble of the whole result.
  // A single site keeps its plain category IDs and its own order; merging starts with two chosen
  // sites, even if just one of them answered.
  if (answers.empty()) {
    out.trouble = out.Sites[chosen->ids.front()];
  } else if (chosen->ids.size() == 1) {
    out.Categories = std::move(answers.begin()->second);
  } else {
    out.Categories = mergeCategories(chosen->ids, answers);
  }
  return out;
}

// ---- Pages ----

core::Result<Catalog::Page> Catalog::browsePage(const core::Context& ctx, const std::string& site, source::Browser& b,
                                                const source::BrowseQuery& q, const wow::Flavor& flavor) {
  // The key holds everything that changes a page's content; a new field in the query that affects
  // the answer has to be added here, or pages would be mixed up.
  const std::string key =
      core::Join({site, flavor.ID, q.Sort, q.Category, std::to_string(q.Page), q.All ? "true" : "false"}, "|");
  {
    // The lock is released before the site is asked, so a slow site does not block other readers.
    // Two callers may then fetch the same page, and the later one overwrites the entry. Failures
    // are not cached.
    std::lock_guard lock(browseMu_);
    auto it = browseCache_.find(key);
    if (it != browseCache_.end() && clock_.Now() - it->second.at < kPageAge) return it->second.page;
  }
  auto got = b.Browse(ctx, q, flavor);
  if (!got) return got.error();
  Page page{std::move(got->Addons), got->More};
  std::lock_guard lock(browseMu_);
  if (browseCache_.size() > kMaxPages) browseCache_.clear();
  browseCache_[key] = {page, clock_.Now()};
  return page;
}

// One site while browsing: how far it was read, and what was fetched and not yet taken.
struct Catalog::feed {
  std::string id;
  std::shared_ptr<source::Browser> b;
  std::string cat;
  // Position of the next entry to take, counted from the start of the site's list. Once the offset
  // is skipped, buf begins at exactly this entry.
  std::int64_t pos = 0;
  std::deque<source::Addon> buf;
  int next = 0;
  bool more = false;
  int read = 0;
  core::Error err;
};

namespace {

// The task that asks for a feed's next page; its answer lands in the feed.
template <typename Feed, typename PageFn>
Task pageTask(Feed& f, source::BrowseQuery q, PageFn page_of) {
  // Counted when the task is built, not when it is answered, so failed requests use up the
  // allowance as well. The task refers to the feed, which must not move meanwhile.
  ++f.read;
  q.Category = f.cat;
  q.Page = f.next;
  return [&f, q, page_of](const core::Context& c) -> Commit {
    auto page = page_of(c, q);
    if (!page) {
      return [&f, err = overran(c, page.error())] {
        f.err = err;
        f.more = false;
      };
    }
    return [&f, page = std::move(*page)] {
      f.buf.insert(f.buf.end(), page.items.begin(), page.items.end());
      ++f.next;
      // An empty page ends the feed even if the site claims more; otherwise Browse would go on
      // asking for pages that bring nothing.
      f.more = page.more && !page.items.empty();
    };
  };
}

}  // namespace

// Refills one feed with its next page, within what is left of the call's common deadline. When
// time has run out the site is not asked, and the feed is marked too slow. Entries already taken
// from it stay in the result.
void Catalog::fetch(const core::Context& ctx, feed& f, const source::BrowseQuery& base, const wow::Flavor& flavor,
                    std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) {
    ++f.read;
    f.err = tooSlow();
    f.more = false;
    return;
  }
  std::vector<Task> tasks{
      pageTask(f, base, [this, b = f.b, id = f.id, flavor](const core::Context& c, const source::BrowseQuery& q) {
        return browsePage(c, id, *b, q, flavor);
      })};
  if (!askAll(bg_, ctx, left, limits_.grace, std::move(tasks)).front()) {
    f.err = tooSlow();
    f.more = false;
  }
}

core::Result<BrowseResult> Catalog::Browse(const core::Context& ctx, const std::string& sites, const std::string& sort,
                                           const std::string& category, const std::string& cursor, bool all) {
  auto install = clients_.Current();
  if (!install) return install.error();
  auto chosen = browsers(sites);
  if (!chosen) return chosen.error();

  // Keeps the orders that every chosen site offers, in the first site's sequence. A requested
  // order outside this set is replaced by the first common one.
  std::vector<std::string> common = chosen->browsers[chosen->ids.front()]->Sorts();
  for (const auto& id : chosen->ids) {
    const std::vector<std::string> offered = chosen->browsers[id]->Sorts();
    std::erase_if(common,
                  [&](const std::string& s) { return std::find(offered.begin(), offered.end(), s) == offered.end(); });
  }
  if (common.empty()) return core::Error::New("у выбранных сайтов нет общего порядка");
  const std::string used = std::find(common.begin(), common.end(), sort) != common.end() ? sort : common.front();

  const auto cats = categoryIDs(chosen->ids, category);
  const auto positions = parseCursor(cursor);
  BrowseResult out;
  out.Source = join(chosen->ids);

  std::deque<feed> feeds;  // stays where it is: tasks hold references
  for (const auto& id : chosen->ids) {
    auto cat = cats.find(id);
    if (cat == cats.end()) continue;
    feed& f = feeds.emplace_back();
    f.id = id;
    f.b = chosen->browsers[id];
    f.cat = cat->second;
    auto p = positions.find(id);
    f.pos = p == positions.end() ? 0 : std::max<std::int64_t>(0, p->second);
    // Integer division finds the page holding the position: 85 / 40 = 2, with pages counted from
    // 0.
    f.next = static_cast<int>(f.pos / static_cast<std::int64_t>(kPageSize));
  }

  // One deadline covers the first pages and all later refills, so more pages do not prolong the
  // call by a full limit each.
  const auto deadline = std::chrono::steady_clock::now() + limits_.site;
  const source::BrowseQuery base{.Sort = used, .All = all};
  const wow::Flavor flavor = install->Flavor;

  // The first page of every site at once.
  std::vector<Task> first;
  for (auto& f : feeds) {
    first.push_back(
        pageTask(f, base, [this, b = f.b, id = f.id, flavor](const core::Context& c, const source::BrowseQuery& q) {
          return browsePage(c, id, *b, q, flavor);
        }));
  }
  installedIndex installed;
  auto taken = askAll(bg_, ctx, limits_.site, limits_.grace, std::move(first),
                      [&] { installed = grouping_.index(ctx, *install); });
  std::size_t working = 0;
  for (std::size_t i = 0; i < feeds.size(); ++i) {
    feed& f = feeds[i];
    if (!taken[i]) {
      f.err = tooSlow();
      f.more = false;
    }
    // Drops the entries of the page that earlier calls already took: 85 % 40 = 5. The minimum
    // covers a page that came back shorter than the offset, or empty after a failure.
    const auto skip = std::min<std::size_t>(static_cast<std::size_t>(f.pos % kPageSize), f.buf.size());
    f.buf.erase(f.buf.begin(), f.buf.begin() + static_cast<std::ptrdiff_t>(skip));
    if (!f.err) ++working;
  }

  // Each site that answered adds a page to the goal: two sites give 80 items, one gives 40. With
  // none the goal is still 40, but the loop ends at once for lack of entries.
  const std::size_t target = std::max<std::size_t>(kPageSize, kPageSize * working);
  std::map<std::string, std::size_t> by_key;
  while (out.Items.size() < target) {
    for (auto& f : feeds) {
      // Empty buffers are refilled before the choice, since picking compares the front entry of
      // every feed. Skipping this would pass over a newer entry waiting on the site's next page.
      if (f.buf.empty() && f.more && !f.err && f.read < kMaxReads) fetch(ctx, f, base, flavor, deadline);
    }
    feed* pick = nullptr;
    for (auto& f : feeds) {
      if (f.buf.empty()) continue;
      if (!pick) {
        // For "updated" the most recent front entry wins. In other orders the feed read least far
        // goes first, which interleaves the sites. Ties go to the site chosen first.
        pick = &f;
      } else if (used == "updated" ? f.buf.front().Updated > pick->buf.front().Updated : f.pos < pick->pos) {
        pick = &f;
      }
    }
    if (!pick) break;
    source::Addon rec = std::move(pick->buf.front());
    pick->buf.pop_front();
    // Moves on even when the entry is folded into an earlier item below, so the cursor does not
    // bring it back.
    ++pick->pos;
    const std::string key = nameKey(rec.Name);
    // Entries whose names give the same key become sources of one item, which does not count again
    // towards the goal. An empty key cannot identify an addon, so such entries stay separate. The
    // matching covers this call alone: a counterpart on the next page appears as a new item.
    if (auto it = by_key.find(key); !key.empty() && it != by_key.end()) {
      auto& sources = out.Items[it->second].Sources;
      bool have = std::any_of(sources.begin(), sources.end(),
                              [&](const source::Addon& a) { return a.Source == rec.Source && a.ID == rec.ID; });
      if (!have) sources.push_back(std::move(rec));
      continue;
    }
    if (!key.empty()) by_key[key] = out.Items.size();
    SearchItem item{.Name = rec.Name, .Compat = rec.Compat};
    item.Sources.push_back(std::move(rec));
    out.Items.push_back(std::move(item));
  }

  const auto priorities = sites_.view().priorities();
  for (auto& item : out.Items) fill(item, priorities, installed);

  std::vector<std::string> parts;
  bool failed = false, all_failed = !feeds.empty();
  for (const auto& f : feeds) {
    if (f.err) {
      out.Sites[f.id] = trouble(f.err);
      failed = true;
    } else {
      all_failed = false;
    }
    if (!f.buf.empty() || f.more) out.More = true;
    // A failed site keeps its place in the cursor, so a later call resumes at the entry it stopped
    // on. Entries fetched but not taken lie beyond pos and are read again then.
    parts.push_back(f.id + ":" + std::to_string(f.pos));
  }
  out.Cursor = join(parts);
  // The overall trouble is set when nothing can be shown and every site failed; a partial failure
  // is reported under Sites.
  if (out.Items.empty() && failed && all_failed) out.trouble = out.Sites[feeds.front().id];
  return out;
}

// ---- Details ----

core::Result<source::Details> Catalog::Details(const core::Context& ctx, const std::string& site,
                                               const std::string& id) {
  if (!sites_.adapter(site)) return core::Error::New("неизвестный источник " + core::Quote(site));
  auto describer = sites_.as<source::Describer>(site);
  // A site that cannot describe addons, or an empty ID, gives empty details and no error.
  if (!describer || id.empty()) return source::Details{};
  const std::string key = site + "|" + id;
  {
    std::lock_guard lock(detailsMu_);
    auto it = details_.find(key);
    if (it != details_.end() && clock_.Now() - it->second.at < kDetailsAge) return it->second.d;
  }
  // Starts as the timeout answer, so if no Commit replaces it, the caller hears that the site was
  // too slow. Just successful details reach the cache below.
  core::Result<source::Details> got = tooSlow();
  std::vector<Task> tasks{[describer, id, &got](const core::Context& c) -> Commit {
    auto d = describer->Details(c, id);
    if (!d) return [err = overran(c, d.error()), &got] { got = err; };
    return [d = std::move(*d), &got] { got = d; };
  }};
  (void)askAll(bg_, ctx, limits_.details, limits_.grace, std::move(tasks));
  if (!got) return got.error();
  std::lock_guard lock(detailsMu_);
  details_[key] = {*got, clock_.Now()};
  return got;
}

}  // namespace quorvane::manager
