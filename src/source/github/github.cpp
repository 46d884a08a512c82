/*
 * Turns a query into a ranked list of addons and supplies the token, header and error-wording
 * helpers that the API requests share. Search starts the catalogue load and the live repository
 * searches together, waits for them, then feeds both through one matcher into a merging list keyed
 * by lower-case repository id. The catalogue is also what FindSame answers from. Catalogue and
 * search answers are kept in memory behind separate mutexes: the first is held during a load, the
 * second is released during a request. Failures are softened where possible, so old catalogue rows
 * or partial results are preferred to an error.
 */
#include "source/github/github.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>

#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/tasks.h"
#include "core/url.h"
#include "source/github/catalogue.h"
#include "source/github/records.h"
#include "source/text.h"
#include "wow/flavor.h"

namespace quorvane::source {

namespace {

constexpr std::string_view kLimitSpent = "лимит запросов GitHub исчерпан, попробуйте позже";
constexpr std::string_view kTopicNote = "тема репозитория: ";
// Topics that mark a repository as an addon without saying for which flavor, so their finds start
// as "unknown".
const char* const kAddonTopics[] = {"world-of-warcraft-addon", "wow-addon"};

// The path is appended as it stands, so it must begin with a slash.
std::string apiAddress(std::string_view path) { return core::GetEndpoints().GitHubAPI + std::string(path); }

// An address as people write it: without "https://".
std::string withoutScheme(std::string_view address) {
  if (auto at = address.find("://"); at != std::string_view::npos) address.remove_prefix(at + 3);
  return std::string(address);
}

std::string dayMonthYear(core::Time t) {
  using namespace std::chrono;
  // Flooring, unlike truncation, also puts times before 1970 on the right day. 5 March 2024 reads
  // "05.03.2024".
  const year_month_day d{floor<days>(t)};
  return fmt::format("{:02}.{:02}.{:04}", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                     static_cast<int>(d.year()));
}

Addon repoAddon(const ghRepo& r, const std::string& compat, const std::string& note) {
  Addon a;
  a.Source = "github";
  // Lower case here and in addon() lets merged recognise one repository found both in the
  // catalogue and by a search.
  a.ID = core::ToLowerASCII(r.FullName);
  a.Name = r.Name;
  a.Summary = r.Description;
  a.Author = r.Owner;
  a.URL = r.HTMLURL;
  a.Thumb = r.Avatar;
  a.Stars = r.Stars;
  a.Updated = r.PushedAt;
  a.Compat = compat;
  a.CompatNote = note;
  return a;
}

// A live repository search: the text sent to GitHub and what its finds are taken for.
struct liveQuery {
  std::string text;
  // The verdict a find starts with; Search raises it to "yes" when the repository carries one of
  // the flavor's topics.
  std::string compat;
  std::string note;
};

// Search results by id, in order of first appearance, each with the score it came with.
class merged {
 public:
  // A repeated id does not make a second entry. The first one keeps its name, summary and score,
  // and the newcomer supplies a better compat verdict, a later date and whatever was empty. A
  // catalogue row without stars thus gains them from a live find of the same repository.
  void add(Addon a, int score) {
    // The size before the push is the index the new entry will get; for a known id emplace changes
    // nothing and returns the old index.
    auto [it, fresh] = index_.emplace(a.ID, entries_.size());
    if (fresh) {
      entries_.push_back({std::move(a), score});
      return;
    }
    Addon& have = entries_[it->second].addon;
    // A lower rank is the better verdict. The note moves with it, since it explains that verdict
    // and no other.
    if (CompatRank(a.Compat) < CompatRank(have.Compat)) {
      have.Compat = std::move(a.Compat);
      have.CompatNote = std::move(a.CompatNote);
    }
    if (have.Thumb.empty()) have.Thumb = std::move(a.Thumb);
    if (have.Stars == 0) have.Stars = a.Stars;
    if (have.SameAs.empty()) have.SameAs = std::move(a.SameAs);
    if (a.Updated > have.Updated) have.Updated = a.Updated;
  }

  // Sorts by compat rank, then score, then stars, so a better verdict beats any score. The sort
  // reorders the entries and the results are moved out, which leaves index_ pointing at wrong
  // places: call this once, after the last add.
  std::vector<Addon> best(std::size_t n) {
    // Stability keeps full ties in order of first appearance, which puts catalogue rows before
    // live finds.
    std::stable_sort(entries_.begin(), entries_.end(), [](const entry& x, const entry& y) {
      const int rx = CompatRank(x.addon.Compat), ry = CompatRank(y.addon.Compat);
      if (rx != ry) return rx < ry;
      if (x.score != y.score) return x.score > y.score;
      return x.addon.Stars > y.addon.Stars;
    });
    std::vector<Addon> out;
    for (std::size_t i = 0; i < entries_.size() && i < n; ++i) out.push_back(std::move(entries_[i].addon));
    return out;
  }

 private:
  struct entry {
    Addon addon;
    int score;
  };
  std::vector<entry> entries_;
  // Id to position in entries_; positions stay true while entries are only appended.
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

// The client and the clock are held by reference and must outlive this object.
GitHub::GitHub(Client& client, std::function<std::string()> token, const core::Clock& clock)
    : client_(client), token_(std::move(token)), clock_(clock) {}
GitHub::~GitHub() = default;

std::shared_ptr<GitHub> NewGitHub(Client& client, std::function<std::string()> token, const core::Clock& clock) {
  return std::make_shared<GitHub>(client, std::move(token), clock);
}

// Asks the callback afresh on each call. A missing callback or a token of nothing but spaces
// counts as no token.
std::string GitHub::token() const { return token_ ? std::string(core::TrimSpace(token_())) : std::string(); }

Header GitHub::headers() const {
  Header h{{"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}};
  // Without a token the header is left out altogether, because GitHub would refuse an empty
  // credential instead of treating the request as anonymous.
  if (std::string t = token(); !t.empty()) h.Set("Authorization", "Bearer " + t);
  return h;
}

core::Error GitHub::wrap(const core::Error& err) const {
  if (!err) return err;
  // GitHub reports a spent limit with either status. With a token the user can only wait; without
  // one the error asks for a key, as that raises the limit.
  if (IsStatus(err, {403, 429})) {
    // The dereference relies on IsStatus having matched an HTTP error just above.
    if (!token().empty()) return core::Error::WithPayload(std::string(kLimitSpent), *asHTTPError(err));
    return KeyErr({.Msg = "без токена можно 60 запросов в час, и они закончились. Нужен ключ: бесплатный токен GitHub "
                          "без прав (" +
                          withoutScheme(core::GetEndpoints().GitHubTokenPage) +
                          ") поднимает лимит до 5000 в час. Без него проверка продолжится примерно через час",
                   .Brief = "лимит без токена исчерпан, нужен токен"},
                  err);
  }
  if (IsStatus(err, {401})) {
    return KeyErr(
        {.Msg = "токен не принят (401): замените или удалите его в настройках", .Brief = "токен не принят (401)"}, err);
  }
  return err;
}

KeyStatus GitHub::CheckKey(const core::Context& ctx) {
  if (token().empty()) {
    return {"none", "токен не задан: GitHub работает и без него, но с лимитом 60 запросов в час"};
  }
  core::Value answer;
  // GitHub does not count this request against the limit, so checking a key costs nothing.
  if (core::Error err = client_.GetJSON(ctx, apiAddress("/rate_limit"), headers(), answer)) {
    // Only a 401 condemns the token. Other failures, such as a lost connection, give "unknown".
    if (IsStatus(err, {401})) {
      return {"bad",
              "GitHub не принимает этот токен (401). Замените его или удалите: без токена GitHub тоже работает."};
    }
    return {"unknown", "Не удалось проверить: " + err.text()};
  }
  std::int64_t limit = 0;
  if (const core::Value* res = core::Find(answer, "resources")) {
    if (const core::Value* c = core::Find(*res, "core")) limit = core::GetInt(*c, "limit");
  }
  return {"ok", fmt::format("Токен принят, лимит {} запросов в час.", limit)};
}

// ---- The catalogue ----

std::shared_ptr<const ghCatalogue> GitHub::loadCatalogue(const core::Context& ctx) {
  // Callers that waited here find the catalogue fresh, or the failure recent, and return without a
  // request of their own. The time is read after the wait, so it is current for those checks.
  std::lock_guard lock(catMu_);
  const core::Time now = clock_.Now();
  if (catalogue_ && now - catalogue_->loadedAt < kCatalogueAge) return catalogue_;
  // After a failure the site is left alone for a while: one listing asks for the catalogue once
  // per addon, and each must not wait for an unreachable host again.
  if (!core::IsZero(catFailedAt_) && now - catFailedAt_ < kCatalogueRetry) return catalogue_;
  // A file that does not read as the catalogue never replaces the copy on disk.
  std::shared_ptr<ghCatalogue> cat;
  // The callback leaves the decoded rows in cat, which is dereferenced after success, so a
  // successful Cached call must have run it.
  auto body = client_.Cached(ctx, core::GetEndpoints().GitHubCatalogue, "github-catalogue.csv", kCatalogueAge,
                             [&](std::string_view text) -> core::Error {
                               auto decoded = decodeCatalogue(text);
                               if (!decoded) return decoded.error();
                               cat = std::move(*decoded);
                               return {};
                             });
  if (!body) {
    if (!ctx.Done()) catFailedAt_ = now;  // a caller's cancel says nothing about the site
    // May be rows older than kCatalogueAge, or null when none was ever loaded; callers check for
    // null.
    return catalogue_;
  }
  // The time must be set before the catalogue is published, since readers share it as const
  // without a lock.
  cat->loadedAt = now;
  catalogue_ = std::move(cat);
  catFailedAt_ = core::ZeroTime();
  return catalogue_;
}

// The verdict comes from the row's flavor list: listed is "yes", an empty list "unknown", only
// others "unlikely". The last drops to "no" when the row was updated before the flavor began: with
// a start in January 2024, an update in June 2023 gives "no", one in March 2024 stays "unlikely".
Addon GitHub::addon(const ghCatalogueRow& row, const wow::Flavor& flavor) const {
  Addon a;
  a.Source = "github";
  a.ID = core::ToLowerASCII(row.FullName);
  a.Name = row.Name;
  a.Summary = row.Description;
  a.URL = row.URL;
  // "owner/repo" gives "owner"; a name without a slash is taken whole.
  a.Author = row.FullName.substr(0, row.FullName.find('/'));
  // The avatar address is built from the owner's name, which spares a request per row.
  a.Thumb = core::GetEndpoints().GitHubWeb + "/" + a.Author + ".png?size=96";
  a.Updated = row.Updated;
  a.SameAs = row.SameAs;
  a.Compat = "unknown";
  if (std::find(row.Flavors.begin(), row.Flavors.end(), flavor.ReleaseJSON) != row.Flavors.end()) {
    a.Compat = "yes";
  } else if (!row.Flavors.empty()) {
    a.Compat = "unlikely";
    a.CompatNote = "в каталоге указаны только: " + core::Join(row.Flavors, ", ");
    // Both dates must be known, as an unset one proves nothing about age.
    if (!core::IsZero(flavor.Since) && !core::IsZero(row.Updated) && row.Updated < flavor.Since) {
      a.Compat = "no";
      a.CompatNote = "не обновлялся с " + dayMonthYear(row.Updated);
    }
  }
  return a;
}

std::string GitHub::FindSame(const core::Context& ctx, const std::string& site, const std::string& id,
                             const wow::Flavor& /*flavor*/) {
  if (id.empty()) return {};
  auto cat = loadCatalogue(ctx);
  if (!cat) return {};
  const ghCatalogueRow* row = cat->findSame(site, id);
  // Lower case matches the ids that Search gives out.
  return row ? core::ToLowerASCII(row->FullName) : std::string();
}

// ---- Search ----

core::Result<std::shared_ptr<const std::vector<ghRepo>>> GitHub::searchRepos(const core::Context& ctx,
                                                                             const std::string& text) {
  {
    // The lock ends with this block so that a slow request does not hold up other searches. Two
    // callers with the same new text may therefore both ask, and the later answer replaces the
    // earlier.
    std::lock_guard lock(searchMu_);
    if (auto it = searches_.find(text); it != searches_.end() && clock_.Now() - it->second.at < kSearchAge) {
      return it->second.repos;
    }
  }
  core::Query q;
  q.Add("q", text);
  q.Add("per_page", "20");
  core::Value answer;
  if (core::Error err = client_.GetJSON(ctx, apiAddress("/search/repositories?" + q.Encode()), headers(), answer)) {
    // Errors are not stored, so the next call with this text asks again.
    return wrap(err);
  }
  auto repos = std::make_shared<std::vector<ghRepo>>();
  if (const core::Value* items = core::Find(answer, "items"); items && items->is_array()) {
    for (const core::Value& item : *items) {
      if (!item.is_object()) continue;
      ghRepo r = readRepo(item);
      // Latest refuses ids that fail this check, so such a find would lead nowhere.
      if (validRepoID(r.FullName)) repos->push_back(std::move(r));
    }
  }
  // Read after the request, so the entry's age counts from the answer's arrival.
  const core::Time now = clock_.Now();
  std::lock_guard lock(searchMu_);
  // Sweeping on each store keeps the map from growing with old queries: one stored at 12:00 is
  // dropped by a store at 12:10.
  std::erase_if(searches_, [&](const auto& e) { return now - e.second.at >= kSearchAge; });
  searches_[text] = {repos, now};
  return std::shared_ptr<const std::vector<ghRepo>>(std::move(repos));
}

core::Result<std::vector<Addon>> GitHub::Search(const core::Context& ctx, const std::string& query,
                                                const wow::Flavor& flavor) {
  // A query without words matches nothing; GitHub need not be asked.
  if (core::TrimSpace(query).empty()) return std::vector<Addon>{};

  // A flavor with topics yields three queries with a token and one without; a flavor without
  // topics yields two either way.
  std::vector<liveQuery> queries;
  if (!flavor.Topics.empty()) {
    // Just the first topic is searched for; the others are still looked for among the topics of
    // what is found.
    const std::string& topic = flavor.Topics.front();
    queries.push_back(
        {query + " in:name,description topic:" + topic + " archived:false", "yes", std::string(kTopicNote) + topic});
  }
  // Without a token, a flavor with a topic of its own runs only that query.
  if (queries.empty() || !token().empty()) {
    for (const char* topic : kAddonTopics) {
      queries.push_back({query + " in:name topic:" + topic + " archived:false", "unknown", ""});
    }
  }

  // The catalogue and every live query at the same time, each writing only its own slot.
  std::shared_ptr<const ghCatalogue> cat;
  // Sized before the tasks start, so no slot moves while they write. The optional stands for a
  // slot not yet filled.
  std::vector<std::optional<core::Result<std::shared_ptr<const std::vector<ghRepo>>>>> found(queries.size());
  std::vector<std::function<void()>> tasks;
  tasks.push_back([&] { cat = loadCatalogue(ctx); });
  for (std::size_t i = 0; i < queries.size(); ++i) {
    // The index is captured by value because the loop variable has moved on by the time the task
    // runs.
    tasks.push_back([&, i] { found[i] = searchRepos(ctx, queries[i].text); });
  }
  core::RunAll(tasks);

  merged results;
  if (cat) {
    // Catalogue rows go in first, so their names and summaries win over those of live finds.
    for (const ghCatalogueRow& row : cat->rows) {
      auto [score, matched] = matchQuery(query, row.Name, {row.FullName, row.Description});
      if (matched) results.add(addon(row, flavor), score);
    }
  }
  core::Error failed;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto& got = *found[i];
    if (!got) {
      // One failed query does not discard the others; the last error is kept in case nothing is
      // found.
      failed = got.error();
      continue;
    }
    for (const ghRepo& r : **got) {
      // Live finds pass the same matcher as catalogue rows, which drops loose matches and makes
      // the scores comparable.
      auto [score, matched] = matchQuery(query, r.Name, {r.FullName, r.Description});
      if (!matched) continue;
      std::string compat = queries[i].compat, note = queries[i].note;
      for (const std::string& topic : flavor.Topics) {
        if (std::find(r.Topics.begin(), r.Topics.end(), topic) != r.Topics.end()) {
          compat = "yes";
          note = std::string(kTopicNote) + topic;
          break;
        }
      }
      results.add(repoAddon(r, compat, note), score);
    }
  }
  std::vector<Addon> out = results.best(kSearchLimit);
  // An error surfaces only with an empty list. If one of three searches fails but the catalogue
  // gave four rows, the caller gets the four rows.
  if (out.empty() && failed) return failed;
  return out;
}

}  // namespace quorvane::source
