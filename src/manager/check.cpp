// The update check: every installed addon of the current client with a status and a message.
#include <algorithm>

#include "core/json.h"
#include "core/strings.h"
#include "core/tasks.h"
#include "manager/check.h"
#include "manager/version.h"

namespace quorvane::manager {

namespace {

// Builds the listing in stages that share one collector of site failures. Installed folders are
// grouped into items, protected and ignored ones are settled at once, and one batched CurseForge
// request fills the release cache. The remaining items are then checked with limited parallelism,
// and the list is sorted by status and name. For each item, check() chooses which site's release
// counts, judge() turns that release or error into a status and message, and held() can turn an
// update into a waiting one. The warm-up has to come before the checks, since they read CurseForge
// answers from the cache even on a forced refresh.
constexpr std::size_t kChecksInFlight = 6;

// The release of a look-up, when it named one (a verdict may come with or without it).
std::optional<source::Release> releaseOf(const source::LatestResult& r) {
  // A release equal to a default-constructed one counts as not named, so a bare error leaves the
  // item without "latest".
  if (r.release == source::Release{}) return std::nullopt;
  return r.release;
}

// The installed copy is the release: by file id for what this program installed, else by version.
bool current(const Item& item, const source::Release& rel) {
  // With a recorded file id the version text is not consulted: an installed file "100" against a
  // release file "101" is not current even if both are called 1.2.
  if (item.pkg && !item.pkg->FileID.empty()) return item.pkg->FileID == rel.FileID;
  return !item.Version.empty() && upToDate(item.Version, rel.Version, rel.FileName);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Item& i) {
  j = nlohmann::ordered_json::object();
  j["key"] = i.Key;
  j["name"] = i.Name;
  j["folders"] = i.Folders;
  j["version"] = i.Version;
  j["author"] = i.Author;
  j["notes"] = i.Notes;
  core::PutOmitEmpty(j, "protected", i.Protected);
  j["compatible"] = i.Compatible;
  core::PutOmitEmpty(j, "source", i.Source);
  core::PutOmitEmpty(j, "id", i.ID);
  core::PutOmitEmpty(j, "url", i.URL);
  j["managed"] = i.Managed;
  j["pinned"] = i.Pinned;
  // Created as an array up front, so an item without candidates gives [] and the key is still
  // there.
  j["candidates"] = nlohmann::ordered_json::array();
  for (const auto& c : i.Candidates) j["candidates"].push_back(c);
  // Absent for items that were never judged, such as protected or ignored ones, and for errors
  // that came without a release.
  if (i.Latest) j["latest"] = *i.Latest;
  j["status"] = Text(i.Status);
  core::PutOmitEmpty(j, "message", i.Message);
}

void to_json(nlohmann::ordered_json& j, const Problem& p) {
  j = nlohmann::ordered_json::object();
  j["source"] = p.Source;
  j["name"] = p.Name;
  j["message"] = p.Message;
  j["key"] = p.Key;
  j["partial"] = p.Partial;
}

void to_json(nlohmann::ordered_json& j, const ListResult& r) {
  j = nlohmann::ordered_json::object();
  j["install"] = r.Install;
  j["items"] = nlohmann::ordered_json::array();
  for (const auto& i : r.Items) j["items"].push_back(i);
  j["problems"] = nlohmann::ordered_json::array();
  for (const auto& p : r.Problems) j["problems"].push_back(p);
}

void problems::add(const std::string& site, const core::Error& err) {
  // A verdict is an answer about one project, not a failure of the site, so it stays with the item
  // and is not listed as a site problem; cancellation and a missing key are not listed either.
  if (!err || Releases::isVerdict(err) || err.Is(core::ErrCanceled) || err.Is(source::ErrNeedKey)) return;
  std::lock_guard lock(mu_);
  // emplace keeps the first error of a site, and the id is appended only on that first insertion,
  // so ids_ has no duplicates and each id in it has an entry in errs_.
  if (errs_.emplace(site, err).second) ids_.push_back(site);
  // Tested separately from the insertion above: a site whose first failure was of another kind is
  // still blocked when a full key error comes later. A partial key error leaves the site open for
  // further look-ups.
  if (const auto* ke = err.As<source::KeyError>(); ke && !ke->Partial) down_[site] = err;
}

// Returns an empty error while the site may still be asked, so callers can test the result
// directly.
core::Error problems::blocked(const std::string& site) const {
  std::lock_guard lock(mu_);
  auto it = down_.find(site);
  return it == down_.end() ? core::Error() : it->second;
}

std::vector<Problem> problems::list() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids = ids_;
  // Parallel checks add sites in no fixed order; sorting a copy by id gives the same order on each
  // listing.
  std::sort(ids.begin(), ids.end());
  std::vector<Problem> out;
  for (const auto& id : ids) {
    const core::Error& err = errs_.at(id);
    const auto* ke = err.As<source::KeyError>();
    out.push_back({id, name_of_(id), err.text(), ke != nullptr, ke && ke->Partial});
  }
  return out;
}

// Only a missing current client or a failed grouping fails the whole call. Site failures end up in
// Problems beside the items.
core::Result<ListResult> UpdateCheck::List(const core::Context& ctx, bool fresh) {
  auto install = clients_.Current();
  if (!install) return install.error();
  const Sites::View view = sites_.view();
  auto grouped = grouping_.groups(ctx, *install, view);
  if (!grouped) return grouped.error();
  const auto ignored = store_->Install(install->AddOnsDir).Ignored;

  ListResult result;
  result.Install = *install;
  for (const auto& g : grouped->groups) {
    // Relies on each group having at least one folder; the first one supplies the title, author,
    // notes and compatibility for the whole group.
    const wow::Folder& main = *g.folders.front();
    Item item;
    item.Key = g.key();
    item.Name = main.TOC.Title;
    item.Folders = g.names();
    // The version recorded at installation wins over the TOC one: a package with "1.4" and a TOC
    // with "1.3" shows 1.4. An empty recorded version falls back to the TOC.
    item.Version = g.pkg && !g.pkg->Version.empty() ? g.pkg->Version : main.TOC.Version;
    item.Author = main.TOC.Author;
    item.Notes = main.TOC.Notes;
    item.Protected = g.protectedReason();
    item.Compatible = main.Compatible;
    if (g.pkg) {
      item.Source = g.pkg->Source;
      item.ID = g.pkg->ID;
      item.URL = g.pkg->URL;
      // A package record without a file id still pins the item to its site, but does not make it
      // managed.
      item.Managed = !g.pkg->FileID.empty();
      item.Pinned = true;
      item.pkg = g.pkg;
    }
    item.Candidates = g.cands;
    // Protection is tested first, so an item both protected and ignored shows as protected. Any
    // status set here keeps the item out of the warm-up and the checks, which take only
    // Status::None.
    if (!item.Protected.empty()) {
      item.Status = Status::Protected;
    } else if (std::find(ignored.begin(), ignored.end(), item.Key) != ignored.end()) {
      item.Status = Status::Ignored;
    }
    result.Items.push_back(std::move(item));
  }

  problems probs([this](const std::string& site) { return sites_.name(site); });
  warmCurseForge(ctx, result.Items, fresh, probs, *install, view);

  // The pointers stay valid because Items is neither resized nor reordered until the checks are
  // over. Each item appears once, so a worker writes only to its own item and needs no lock for
  // it.
  std::vector<Item*> todo;
  for (auto& item : result.Items) {
    if (item.Status == Status::None) todo.push_back(&item);
  }
  core::ForEachLimited(todo.size(), kChecksInFlight,
                       [&](std::size_t i) { check(ctx, *todo[i], fresh, probs, *install, view); });

  // Rank decides first, then the lower-cased name; items equal in both keep the order of their
  // groups.
  std::stable_sort(result.Items.begin(), result.Items.end(), [](const Item& a, const Item& b) {
    int ra = Rank(a.Status), rb = Rank(b.Status);
    if (ra != rb) return ra < rb;
    return core::ToLowerUnicode(a.Name) < core::ToLowerUnicode(b.Name);
  });
  result.Problems = probs.list();
  return result;
}

// Does nothing when CurseForge is not usable or has no batch interface. Otherwise it gathers the
// ids the checks will need and stores an outcome for each under the key that the same channel and
// flavor give.
void UpdateCheck::warmCurseForge(const core::Context& ctx, std::vector<Item>& items, bool fresh, problems& probs,
                                 const wow::Install& install, const Sites::View& view) {
  if (!view.usable("curseforge")) return;
  auto batch = sites_.as<source::BatchSource>("curseforge");
  if (!batch) return;
  const source::Channel ch = releases_.channel();
  std::vector<std::string> ids;
  auto want = [&](const std::string& id) {
    // Slugs are left out here and resolved one by one in look(); the linear search drops ids
    // shared by several items.
    if (id.empty() || ProjectID(id).isSlug() || std::find(ids.begin(), ids.end(), id) != ids.end()) return;
    // A forced refresh skips this test, so ids that are already cached are asked again.
    if (!fresh && releases_.cached(Releases::cacheKey("curseforge", id, ch, install.Flavor.ID))) return;
    ids.push_back(id);
  };
  for (const auto& item : items) {
    if (item.Status != Status::None) continue;
    // A pinned item contributes only its recorded project, an unpinned one each of its CurseForge
    // candidates.
    if (item.pkg) {
      if (item.pkg->Source == "curseforge") want(item.pkg->ID);
    } else {
      for (const auto& c : item.Candidates) {
        if (c.Source == "curseforge") want(c.ID);
      }
    }
  }
  if (ids.empty()) return;
  source::BatchResult answers = batch->LatestBatch(ctx, ids, install.Flavor, ch);
  // For ids 11, 22 and 33 with a release for 11 and an error for 22, 33 is in neither map and
  // becomes "not found". An id in both maps keeps its release together with its error.
  for (const auto& id : ids) {
    source::LatestResult outcome;
    auto rel = answers.Releases.find(id);
    auto err = answers.Errors.find(id);
    if (rel != answers.Releases.end()) outcome.release = rel->second;
    if (err != answers.Errors.end()) outcome.err = err->second;
    // The batch leaves out projects it does not know: that is the site's "not found" verdict,
    // remembered like any other, never an empty release taken as found.
    if (rel == answers.Releases.end() && err == answers.Errors.end()) {
      // After cancellation a missing answer may only mean that the request was cut short, so it
      // must not be cached as "not found".
      if (ctx.Done()) continue;
      outcome.err = core::Error::Of(source::ErrNotFound);
    }
    releases_.remember(Releases::cacheKey("curseforge", id, ch, install.Flavor.ID), outcome);
    probs.add("curseforge", outcome.err);
  }
}

source::LatestResult UpdateCheck::look(const core::Context& ctx, const std::string& site, const std::string& id,
                                       bool fresh, problems& probs, const wow::Install& install) {
  // A site already blocked in this listing gets its stored key error back without being contacted
  // again.
  if (core::Error down = probs.blocked(site)) return {{}, down};
  source::LatestResult out;
  if (auto project = releases_.project(ctx, site, id); !project) {
    out.err = project.error();
  } else {
    // CurseForge answers come from the cache that the batch warm-up has just filled.
    out = releases_.latest(ctx, site, *project, fresh && site != "curseforge", install);
  }
  probs.add(site, out.err);
  return out;
}

// The context and install are captured by value, so the function can outlive this call, but not
// the UpdateCheck itself. Unlike look(), it neither consults nor feeds the problem collector.
UpdateCheck::LookFn UpdateCheck::freshLook(const core::Context& ctx, const wow::Install& install) {
  return [this, ctx, install](const std::string& site, const std::string& id) -> source::LatestResult {
    auto project = releases_.project(ctx, site, id);
    if (!project) return {{}, project.error()};
    return releases_.latest(ctx, site, *project, true, install);
  };
}

// A pinned item asks its recorded site and turns to candidates only when that release is source
// code alone or still waiting. An unpinned item takes the first candidate, in order, with a built
// release that is not held back.
void UpdateCheck::check(const core::Context& ctx, Item& item, bool fresh, problems& probs, const wow::Install& install,
                        const Sites::View& view) {
  auto lookup = [&](const std::string& site, const std::string& id) {
    return look(ctx, site, id, fresh, probs, install);
  };

  if (item.pkg) {
    const std::string& site = item.pkg->Source;
    if (!view.usable(site)) {
      item.Status = Status::NeedKey;
      item.Message = "источник " + sites_.name(site) + " сейчас недоступен: " + view.why(site);
      return;
    }
    source::LatestResult got = lookup(site, item.pkg->ID);
    if (!got.err && got.release.Raw) {
      for (const auto& c : item.Candidates) {
        if (!c.Usable || c.Source == site) continue;
        source::LatestResult other = lookup(c.Source, c.ID);
        if (other.err || other.release.Raw) continue;
        item.Source = c.Source;
        item.ID = other.release.ID;
        judge(item, other.release, {}, install);
        // Written after judge(), so this explanation replaces any message set there.
        item.Message = "на " + sites_.name(site) + " только исходный код без сборки, обновление берётся с " +
                       sites_.name(c.Source);
        return;
      }
    }
    if (!got.err && releases_.isWaiting(got.release)) {
      LookFn fn = fresh ? freshLook(ctx, install) : LookFn(lookup);
      if (auto alt = elsewhere(item.Candidates, site, got.release, item.Version, fn)) {
        item.Source = alt->first.Source;
        item.ID = alt->first.ID;
        judge(item, alt->second, {}, install);
        item.Message = releases_.waitingText(got.release) + ", обновление берётся с " + sites_.name(alt->first.Source);
        return;
      }
    }
    // releaseOf() keeps a release that came along with an error, so a forbidden download can still
    // name the new version.
    judge(item, releaseOf(got), got.err, install);
    held(item, releaseOf(got));
    return;
  }

  if (item.Candidates.empty()) {
    item.Status = Status::Unlinked;
    item.Message = "источник не определён: найдите аддон через поиск и привяжите";
    return;
  }

  struct failure {
    std::string src, id;
    std::optional<source::Release> rel;
    core::Error err;
  };
  // Each slot keeps the first candidate of its kind, used only if the loop finds no proper
  // release.
  std::optional<failure> waiting, raw, verdict, other;
  bool any_usable = false;
  for (const auto& c : item.Candidates) {
    if (!c.Usable) continue;
    any_usable = true;
    source::LatestResult got = lookup(c.Source, c.ID);
    std::optional<source::Release> rel = releaseOf(got);
    if (!got.err) {
      // Waiting is tested before Raw, so a release that is both counts as waiting.
      if (releases_.isWaiting(got.release)) {
        if (!waiting) waiting = failure{c.Source, c.ID, got.release, {}};
        continue;
      }
      if (got.release.Raw) {
        if (!raw) raw = failure{c.Source, c.ID, got.release, {}};
        continue;
      }
      item.Source = c.Source;
      item.ID = got.release.ID;
      judge(item, got.release, {}, install);
      return;
    }
    if (Releases::isVerdict(got.err)) {
      if (!verdict) verdict = failure{c.Source, c.ID, rel, got.err};
    } else if (!other) {
      other = failure{c.Source, c.ID, rel, got.err};
    }
  }
  if (any_usable) {
    if (raw) {
      item.Source = raw->src;
      item.ID = raw->rel->ID;
      judge(item, raw->rel, {}, install);
    } else if (waiting) {
      item.Source = waiting->src;
      item.ID = waiting->rel->ID;
      judge(item, waiting->rel, {}, install);
      held(item, waiting->rel);
    } else {
      // A usable candidate that was neither raw nor waiting must have failed, so one of the two
      // slots is filled and the dereference holds. Other failures go before verdicts: with "not
      // found" on one site and a network error on the next, the network error is shown, since the
      // addon may yet be there.
      const failure& f = other ? *other : *verdict;
      item.Source = f.src;
      item.ID = f.id;
      judge(item, f.rel, f.err, install);
    }
    return;
  }

  // Reached only when no candidate is usable. Wago without a key is left out of the names; if
  // nothing else remains, the item is reported as unlinked instead of asking for a key.
  std::vector<std::string> names;
  bool wago_key = !store_->Key("wago").empty();
  for (const auto& c : item.Candidates) {
    if (c.Source == "wago" && !wago_key) continue;
    names.push_back(sites_.name(c.Source));
  }
  if (!names.empty()) {
    item.Status = Status::NeedKey;
    item.Message = "есть на " + core::Join(names, ", ") + ", но нужен API-ключ (см. настройки)";
  } else {
    item.Status = Status::Unlinked;
    item.Message =
        "есть только на Wago Addons, а он отдаёт файлы лишь подписчикам: найдите аддон на другом сайте и привяжите";
  }
}

// Callers set item.Source first, because the messages name that site. Latest is stored even when
// there is an error, and a URL already taken from the package is kept.
void UpdateCheck::judge(Item& item, const std::optional<source::Release>& rel, const core::Error& err,
                        const wow::Install& install) const {
  item.Latest = rel;
  if (rel && item.URL.empty()) item.URL = rel->URL;
  const std::string S = sites_.name(item.Source);
  const std::string& F = install.Flavor.Name;
  if (!err) {
    // A recorded file id is enough for a comparison, so only items lacking both that id and a
    // version are unknown.
    if ((!item.pkg || item.pkg->FileID.empty()) && item.Version.empty()) {
      item.Status = Status::Unknown;
      item.Message = "версия установленного аддона неизвестна";
    } else {
      item.Status = rel && current(item, *rel) ? Status::Ok : Status::Update;
    }
    return;
  }
  if (err.Is(source::ErrNoFile)) {
    item.Status = Status::NoFile;
    item.Message = "на " + S + " нет файла для " + F;
  } else if (err.Is(source::ErrNoDownload)) {
    // A forbidden download does not matter when the installed copy already is that release.
    if (rel && current(item, *rel)) {
      item.Status = Status::Ok;
      return;
    }
    item.Status = Status::Blocked;
    std::string msg = "автор запретил скачивание с " + S + " сторонними программами";
    if (rel && !rel->Version.empty())
      msg = "вышла версия " + rel->Version + ", но " + msg + ": обновите вручную со страницы аддона";
    item.Message = msg;
  } else if (err.Is(source::ErrNotFound)) {
    item.Status = Status::Error;
    item.Message = "аддон не найден на " + S;
  } else if (source::IsKeyError(err)) {
    item.Status = Status::NeedKey;
    item.Message = S + ": " + source::Short(err);
  } else {
    item.Status = Status::Error;
    item.Message = err.text();
  }
}

// Changes only an item judged as Update: one that already has the held release stays Ok.
void UpdateCheck::held(Item& item, const std::optional<source::Release>& rel) const {
  if (item.Status == Status::Update && rel && releases_.isWaiting(*rel)) {
    item.Status = Status::Waiting;
    item.Message = releases_.waitingText(*rel) + ", скачать его можно будет после проверки";
  }
}

// Returns the first candidate that qualifies, not the newest one, so the order of the candidates
// matters.
std::optional<std::pair<Candidate, source::Release>> UpdateCheck::elsewhere(const std::vector<Candidate>& cands,
                                                                            const std::string& site,
                                                                            const source::Release& rel,
                                                                            const std::string& installed,
                                                                            const LookFn& lookup) {
  for (const auto& c : cands) {
    if (!c.Usable || c.Source == site) continue;
    source::LatestResult got = lookup(c.Source, c.ID);
    if (got.err || got.release.Raw || got.release.DownloadURL.empty() || releases_.isWaiting(got.release)) continue;
    // Either test is enough. With 2.0 held back and 1.8 installed, a candidate at 1.9 fails the
    // first but passes the second and is accepted. An empty version on either side makes the first
    // test false.
    bool newer = !got.release.Version.empty() && !rel.Version.empty() && newerOrSame(got.release.Version, rel.Version);
    bool passes_installed = !installed.empty() && !upToDate(installed, got.release.Version, got.release.FileName);
    if (!newer && !passes_installed) continue;
    Candidate found = c;
    // The copy carries the id from the release, which may differ in form from the candidate's own.
    found.ID = got.release.ID;
    return std::make_pair(found, got.release);
  }
  return std::nullopt;
}

}  // namespace quorvane::manager
