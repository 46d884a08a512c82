/*
 * Answers for CurseForge projects over the site's REST interface: releases, project cards,
 * details, search and a check of the key. A public call first takes the key through headers(),
 * then parses any project id, and only then sends a request, so a missing key or a malformed id
 * costs no traffic. Answers pass through the decode functions, and failures through cfFail or
 * notUnderstood, which word them for the player. A release is found through the project's index of
 * latest files, with the project's own file list as the fallback. LatestBatch does the same for
 * many projects with shared requests.
 */
#include "source/curseforge/curseforge.h"

#include <charconv>
#include <map>
#include <set>

#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/tasks.h"
#include "core/url.h"
#include "source/curseforge/curseforge_decode.h"
#include "source/curseforge/curseforge_internal.h"
#include "source/text.h"
#include "wow/flavor.h"

namespace quorvane::source {

namespace cf {

// Plain concatenation: the path has to bring its own leading slash, and its query if it has one.
std::string apiAddress(std::string_view path) { return core::GetEndpoints().CurseForgeAPI + std::string(path); }

// Accepts a whole decimal number and nothing else: "012" gives 12 and "-5" gives -5, while "",
// "+", "12a", " 12" and a number too large for 64 bits give nothing. std::from_chars takes a minus
// but no plus, hence the separate handling of the plus.
std::optional<std::int64_t> parseID(std::string_view text) {
  std::string_view t = text;
  const bool plus = t.starts_with('+');  // "+12" reads as a number too, "+-12" does not
  if (plus) t.remove_prefix(1);
  if (t.empty() || (plus && (t.front() < '0' || t.front() > '9'))) return std::nullopt;
  std::int64_t n = 0;
  const char* end = t.data() + t.size();
  auto [p, ec] = std::from_chars(t.data(), end, n);
  // from_chars stops at the first character that is not a digit without reporting an error, so the
  // end pointer has to be compared too: "12a" stops at "a".
  if (ec != std::errc() || p != end) return std::nullopt;
  return n;
}

core::Error badID(const std::string& id) {
  return core::Error::New("неверный ID проекта CurseForge: " + core::Quote(id));
}

// Only 401 and 403 are turned into key errors; any other error comes back untouched, so callers
// can pass every failure through here. A refusal of search is marked Partial, because the same key
// may already work for the other requests.
core::Error cfFail(const core::Error& err, bool from_search) {
  if (!IsStatus(err, {401, 403})) return err;
  if (from_search) {
    return KeyErr({.Msg = "поиск пока не принимает этот ключ (403), хотя обновления по нему уже проверяются. У нового "
                          "ключа поиск включается примерно через четверть часа. До тех пор аддон можно найти по "
                          "номеру Project ID с его страницы на CurseForge: вставьте номер в поиск",
                   .Brief = "поиск пока не принимает ключ (403)",
                   .Partial = true},
                  err);
  }
  return KeyErr({.Msg = "ключ не принят (403). Новый ключ начинает работать не сразу: подождите несколько минут. Если "
                        "не заработал, скопируйте его заново или перевыпустите на " +
                        core::GetEndpoints().CurseForgeConsole,
                 .Brief = "ключ не принят (403)"},
                err);
}

core::Error notUnderstood(const core::Error& err) {
  return core::Error::Wrap(core::Endpoints::HostOf(core::GetEndpoints().CurseForgeAPI) + " вернул непонятный ответ: ",
                           err);
}

}  // namespace cf

using namespace cf;

// The client and the clock are kept as references, so both have to outlive this object.
CurseForge::CurseForge(Client& client, KeyFunc key, const core::Clock& clock)
    : client_(client), key_(std::move(key)), clock_(clock) {}
CurseForge::~CurseForge() = default;

std::shared_ptr<CurseForge> NewCurseForge(Client& client, CurseForge::KeyFunc key, const core::Clock& clock) {
  return std::make_shared<CurseForge>(client, std::move(key), clock);
}

// A missing callback, an empty key and a key of nothing but whitespace all count as no key.
// Trimming also keeps a pasted space or line break out of the header.
std::optional<Header> CurseForge::headers() const {
  std::string key = key_ ? std::string(core::TrimSpace(key_())) : std::string();
  if (key.empty()) return std::nullopt;
  return Header{{"x-api-key", std::move(key)}};
}

// Tells only whether a key is stored. No request is made, so a key the site refuses is still ready
// here; CheckKey is the one that asks the site.
std::pair<bool, std::string> CurseForge::Ready() const {
  if (headers()) return {true, {}};
  return {false, "нужен API-ключ CurseForge"};
}

core::Error CurseForge::getJSON(const core::Context& ctx, const Header& h, const std::string& path,
                                nlohmann::json& dst) {
  return client_.GetJSON(ctx, apiAddress(path), h, dst);
}

// ---- Requests ----

core::Result<cfPage> CurseForge::search(const core::Context& ctx, const Header& h, const core::Query& params) {
  // Up to three attempts, with RetryWait before the second and the third, so a lasting refusal
  // adds 800 ms of waiting at the default 400 ms. Only 401 and 403 are repeated; another error
  // ends the loop at once, and cfFail then returns it unchanged. If the context ends during a
  // wait, its own error is returned instead of the refusal.
  const std::string path = "/mods/search?" + params.Encode();
  core::Error err;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A new key is often refused by search for a while after it already works elsewhere.
    if (attempt > 0 && !ctx.SleepFor(RetryWait)) return ctx.Err();
    nlohmann::json answer;
    err = getJSON(ctx, h, path, answer);
    if (!err) {
      auto page = decodeSearch(answer);
      if (!page) return notUnderstood(page.error());
      return page;
    }
    if (!IsStatus(err, {401, 403})) break;
  }
  return cfFail(err, true);
}

core::Result<cfMod> CurseForge::getMod(const core::Context& ctx, const Header& h, std::int64_t id) {
  nlohmann::json answer;
  if (core::Error err = getJSON(ctx, h, "/mods/" + std::to_string(id), answer)) {
    // Has to come before cfFail, which would pass a 404 through as a plain status error; callers
    // count on ErrNotFound.
    if (IsStatus(err, {404})) return core::Error::Of(ErrNotFound);
    return cfFail(err, false);
  }
  auto mod = decodeMod(answer);
  if (!mod) return notUnderstood(mod.error());
  return mod;
}

// Chooses the newest fitting file from one page of at most 20 files, asked for by the flavor's
// version type. Used where the index names no file for the flavor, or where the batch answer lacks
// the file it names.
LatestResult CurseForge::latestFromFiles(const core::Context& ctx, const Header& h, Channel channel, const cfMod& mod,
                                         const wow::Flavor& flavor) {
  core::Query params;
  params.Add("gameVersionTypeId", std::to_string(flavor.CurseTypeID));
  params.Add("pageSize", "20");
  nlohmann::json answer;
  if (core::Error err = getJSON(ctx, h, "/mods/" + std::to_string(mod.id) + "/files?" + params.Encode(), answer)) {
    return {.err = cfFail(err, false)};
  }
  auto files = decodeFiles(answer);
  if (!files) return {.err = notUnderstood(files.error())};

  std::vector<const cfFile*> fit;
  for (const cfFile& f : *files) {
    // The answer is checked against the flavor again here, and files exposed as alternatives are
    // dropped before the channel is looked at.
    if (!f.exposeAsAlternative && supports(f, flavor)) fit.push_back(&f);
  }
  std::vector<const cfFile*> kept;
  for (const cfFile* f : fit) {
    // Depends on the numeric order of Channel: a file is kept when its own channel is not above
    // the requested one.
    if (cfChannel(f->releaseType) <= channel) kept.push_back(f);
  }
  // If nothing fits the channel, the files of the other channels compete instead, so a project
  // with only such files still gets a release. ErrNoFile is therefore left for a page where no
  // file fits the flavor.
  if (kept.empty()) kept = std::move(fit);
  const cfFile* best = nullptr;
  for (const cfFile* f : kept) {
    // The comparison is strict, so of two files with the same date the one listed first wins.
    if (!best || f->fileDate > best->fileDate) best = f;
  }
  if (!best) return {.err = core::Error::Of(ErrNoFile)};
  return release(mod, *best, h);
}

// ---- Releases ----

LatestResult CurseForge::Latest(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor,
                                Channel channel) {
  auto h = headers();
  if (!h) return {.err = core::Error::Of(ErrNeedKey)};
  auto num = parseID(id);
  if (!num) return {.err = badID(id)};
  auto mod = getMod(ctx, *h, *num);
  if (!mod) return {.err = mod.error()};

  auto index = pickIndex(channel, *mod, flavor);
  if (!index) return latestFromFiles(ctx, *h, channel, *mod, flavor);
  // The index gives only a file id. When that file's record came along with the project, a second
  // request is spared.
  for (const cfFile& f : mod->latestFiles) {
    if (f.id == index->fileId) return release(*mod, f, *h);
  }
  nlohmann::json answer;
  if (core::Error err =
          getJSON(ctx, *h, "/mods/" + std::to_string(mod->id) + "/files/" + std::to_string(index->fileId), answer)) {
    return {.err = cfFail(err, false)};
  }
  auto file = decodeFile(answer);
  if (!file) return {.err = notUnderstood(file.error())};
  return release(*mod, *file, *h);
}

// Answers each text of ids in Releases or Errors, keyed by the text as given. Projects are fetched
// in one request and the indexed files missing from that answer in another; only projects that
// need their own file list cost a request each.
BatchResult CurseForge::LatestBatch(const core::Context& ctx, const std::vector<std::string>& ids,
                                    const wow::Flavor& flavor, Channel channel) {
  BatchResult out;
  auto h = headers();
  if (!h) {
    for (const auto& id : ids) out.Errors.insert_or_assign(id, core::Error::Of(ErrNeedKey));
    return out;
  }

  // Several texts may name one project ("12", "012"): each is answered under its own text.
  std::map<std::int64_t, std::vector<std::string>> wanted;
  core::Json nums = core::Json::array();
  for (const auto& id : ids) {
    auto num = parseID(id);
    if (!num) {
      out.Errors.insert_or_assign(id, badID(id));
      continue;
    }
    auto& texts = wanted[*num];
    // Only the first text of a number adds it to the request. For "12", "012" and "x", nums is
    // [12], wanted[12] holds both texts, and "x" already has its error.
    if (texts.empty()) nums.push_back(*num);
    texts.push_back(id);
  }
  if (wanted.empty()) return out;

  // Copies one project's result to each text that named it. A release with an empty Source counts
  // as no release; release and error are tested separately, so a result with both is recorded in
  // both maps. It writes to the shared out, so it is called only outside the parallel jobs.
  auto put = [&](std::int64_t num, const LatestResult& r) {
    for (const auto& id : wanted[num]) {
      if (!r.release.Source.empty()) out.Releases.insert_or_assign(id, r.release);
      if (r.err) out.Errors.insert_or_assign(id, r.err);
    }
  };

  nlohmann::json answer;
  core::Result<std::vector<cfMod>> mods = std::vector<cfMod>{};
  if (core::Error err = client_.PostJSON(ctx, apiAddress("/mods"), *h, core::Json{{"modIds", nums}}, answer)) {
    mods = cfFail(err, false);
  } else if (auto decoded = decodeMods(answer); !decoded) {
    mods = notUnderstood(decoded.error());
  } else {
    mods = std::move(decoded);
  }
  if (!mods) {
    // Without the projects nothing can be answered, so the one error is given to every text,
    // including those already refused as bad ids.
    for (const auto& id : ids) out.Errors.insert_or_assign(id, mods.error());
    return out;
  }

  // Each project either has its file in the answer already, waits for the batch of files, or
  // (without an index for the flavor) needs its own file list.
  std::set<std::int64_t> seen;
  // These lists, like alone, point into mods, which must stay unchanged until the end of the call.
  // The value is a list so that projects whose index names the same file id are all answered.
  std::map<std::int64_t, std::vector<const cfMod*>> waiting;  // by file id
  std::vector<const cfMod*> alone;
  for (const cfMod& mod : *mods) {
    // Skips projects nobody asked for and repeats of one already handled. What is in seen has been
    // answered or queued, and the last loop relies on that.
    if (!wanted.count(mod.id) || !seen.insert(mod.id).second) continue;
    auto index = pickIndex(channel, mod, flavor);
    if (!index) {
      alone.push_back(&mod);
      continue;
    }
    const cfFile* file = nullptr;
    for (const cfFile& f : mod.latestFiles) {
      if (f.id == index->fileId) file = &f;
    }
    if (file) {
      put(mod.id, release(mod, *file, *h));
    } else {
      waiting[index->fileId].push_back(&mod);
    }
  }

  // The batch of files and the separate file lists go out together, a few at a time.
  std::vector<LatestResult> alone_results(alone.size());
  core::Result<std::vector<cfFile>> files = std::vector<cfFile>{};
  // The batch of files is the last job: with three projects in alone and something waiting there
  // are four jobs, and number 3 is the batch. With nothing waiting that job is not created, and
  // files stays an empty list.
  const std::size_t jobs = alone.size() + (waiting.empty() ? 0 : 1);
  // The jobs share no output: each file list writes its own preallocated slot and the batch alone
  // writes files, so no lock is needed.
  core::ForEachLimited(jobs, 6, [&](std::size_t i) {
    if (i < alone.size()) {
      alone_results[i] = latestFromFiles(ctx, *h, channel, *alone[i], flavor);
      return;
    }
    core::Json file_ids = core::Json::array();
    for (const auto& [file_id, _] : waiting) file_ids.push_back(file_id);
    nlohmann::json files_answer;
    if (core::Error err =
            client_.PostJSON(ctx, apiAddress("/mods/files"), *h, core::Json{{"fileIds", file_ids}}, files_answer)) {
      files = cfFail(err, false);
    } else if (auto decoded = decodeFiles(files_answer); !decoded) {
      files = notUnderstood(decoded.error());
    } else {
      files = std::move(decoded);
    }
  });
  for (std::size_t i = 0; i < alone.size(); ++i) put(alone[i]->id, alone_results[i]);

  // When the whole batch fails, the waiting projects get its error and their file lists are not
  // tried. That fallback is for single files absent from a successful answer.
  if (!files) {
    for (const auto& [_, list] : waiting) {
      for (const cfMod* mod : list) put(mod->id, {.err = files.error()});
    }
  } else {
    for (const cfFile& f : *files) {
      auto it = waiting.find(f.id);
      if (it == waiting.end()) continue;
      for (const cfMod* mod : it->second) put(mod->id, release(*mod, f, *h));
      // Erasing answered entries leaves in waiting exactly the files that did not come back.
      waiting.erase(it);
    }
    // A file the index names but the site no longer hands out: the project's file list tells
    // what it does hand out for the flavor.
    std::vector<const cfMod*> missing;
    for (const auto& [_, list] : waiting) missing.insert(missing.end(), list.begin(), list.end());
    std::vector<LatestResult> missing_results(missing.size());
    core::ForEachLimited(missing.size(), 6, [&](std::size_t i) {
      missing_results[i] = latestFromFiles(ctx, *h, channel, *missing[i], flavor);
    });
    for (std::size_t i = 0; i < missing.size(); ++i) put(missing[i]->id, missing_results[i]);
  }

  // A project asked for but absent from the answer is reported as not found, under each of its
  // texts.
  for (const auto& [num, texts] : wanted) {
    if (seen.count(num)) continue;
    for (const auto& id : texts) {
      if (!out.Errors.count(id)) out.Errors.insert_or_assign(id, core::Error::Of(ErrNotFound));
    }
  }
  return out;
}

// ---- Projects ----

core::Result<Addon> CurseForge::Lookup(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor) {
  auto h = headers();
  if (!h) return core::Error::Of(ErrNeedKey);
  auto num = parseID(id);
  if (!num) return badID(id);
  auto mod = getMod(ctx, *h, *num);
  if (!mod) return mod.error();
  // A gameId of 0 is let through together with 1.
  if (mod->gameId != 0 && mod->gameId != 1) return core::Error::Of(ErrNotFound);  // a project of another game
  return addon(*mod, flavor);
}

// Only the first request can make this fail. A failed, unreadable or empty long description leaves
// the summary in place, and pictures found in the description are added after the project's own
// screenshots.
core::Result<source::Details> CurseForge::Details(const core::Context& ctx, const std::string& id) {
  auto h = headers();
  if (!h) return core::Error::Of(ErrNeedKey);
  auto num = parseID(id);
  if (!num) return badID(id);
  auto mod = getMod(ctx, *h, *num);
  if (!mod) return mod.error();

  source::Details out;
  out.Description = mod->summary;
  for (const cfShot& s : mod->screenshots) addShot(out.Screenshots, s.thumbnailUrl, s.url, s.title);
  nlohmann::json answer;
  // Without the long description the summary and the screenshots still make a page.
  if (getJSON(ctx, *h, "/mods/" + std::to_string(mod->id) + "/description", answer)) return out;
  auto html = decodeDescription(answer);
  if (!html) return out;
  PlainText text = HTMLText(*html);
  if (!text.Text.empty()) out.Description = std::move(text.Text);
  for (const std::string& pic : text.Pictures) addShot(out.Screenshots, "", pic, "");
  return out;
}

// Goes through the search endpoint, so a key that search still refuses cannot resolve a slug even
// if it already reads projects by id.
core::Result<std::string> CurseForge::ResolveSlug(const core::Context& ctx, const std::string& slug) {
  auto h = headers();
  if (!h) return core::Error::Of(ErrNeedKey);
  core::Query params;
  params.Add("gameId", "1");
  params.Add("slug", slug);
  auto page = search(ctx, *h, params);
  if (!page) return page.error();
  for (const cfMod& mod : page->mods) {
    // The returned slugs are compared again, ignoring case, so a project that merely came along in
    // the answer is not taken for the one asked for.
    if (core::ToLowerUnicode(mod.slug) == core::ToLowerUnicode(slug)) return std::to_string(mod.id);
  }
  return core::Error::Of(ErrNotFound);
}

core::Result<std::vector<Addon>> CurseForge::Search(const core::Context& ctx, const std::string& query,
                                                    const wow::Flavor& flavor) {
  auto h = headers();
  if (!h) return core::Error::Of(ErrNeedKey);
  core::Query params;
  params.Add("gameId", "1");
  params.Add("searchFilter", query);
  params.Add("gameVersionTypeId", std::to_string(flavor.CurseTypeID));
  // The same sort field that Browse uses for "trending". No index is sent, so this is a single
  // page of at most kPageSize projects.
  params.Add("sortField", "2");
  params.Add("sortOrder", "desc");
  params.Add("pageSize", std::to_string(kPageSize));
  auto page = search(ctx, *h, params);
  if (!page) return page.error();
  std::vector<Addon> out;
  out.reserve(page->mods.size());
  for (const cfMod& mod : page->mods) out.push_back(addon(mod, flavor));
  return out;
}

// ---- The key ----

KeyStatus CurseForge::CheckKey(const core::Context& ctx) {
  auto h = headers();
  if (!h) return {"none", "ключ не задан"};
  const std::string console = core::GetEndpoints().CurseForgeConsole;

  nlohmann::json answer;
  if (core::Error err = getJSON(ctx, *h, "/games/1", answer)) {
    if (IsStatus(err, {401, 403})) {
      return {"bad",
              "CurseForge не принимает этот ключ (403). Новый ключ начинает работать не сразу: подождите несколько "
              "минут и нажмите «Проверить». Если не заработал, скопируйте его заново из " +
                  console + " или перевыпустите."};
    }
    // A failure other than a refusal, such as a lost connection, says nothing about the key, so it
    // is not called bad.
    return {"unknown", "Не удалось проверить: " + err.text()};
  }
  // Only a refusal counts here. Any other failure of this probe is passed over and the search
  // below decides.
  if (core::Error err = getJSON(ctx, *h, std::string("/mods/") + kProbeProject, answer); IsStatus(err, {401, 403})) {
    return {"partial",
            "CurseForge узнаёт ключ, но ещё не пускает по нему к аддонам (403). У нового ключа это проходит за "
            "несколько минут."};
  }
  // Just the acceptance of the search matters, so one entry is enough. The call includes search's
  // own repeats, so a refusal here has lasted through three attempts.
  core::Query params;
  params.Add("gameId", "1");
  params.Add("pageSize", "1");
  auto page = search(ctx, *h, params);
  if (page) return {"ok", "Ключ принят, поиск и обновления работают."};
  if (IsKeyError(page.error())) {
    return {"partial",
            "Ключ принят: проверка обновлений и установка с CurseForge работают. Поиск CurseForge этот ключ пока "
            "отклоняет (403): у нового ключа он включается примерно через четверть часа. До тех пор аддон можно найти "
            "по номеру Project ID с его страницы: вставьте номер в поиск. Если поиск не заработает и через час, "
            "перевыпустите ключ на " +
                console + "."};
  }
  // Search failed for a reason other than the key, so the status stays "partial" and the text
  // carries the error.
  return {"partial", "Ключ принят, но поиск CurseForge не ответил: " + page.error().text()};
}

}  // namespace quorvane::source
