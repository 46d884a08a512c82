/*
 * Queries the Wago API with a bearer key to search projects, choose a release for a channel and
 * test the key itself. Search and Latest follow one path: read the key, build an address with the
 * flavor's game version, fetch JSON, decode it and map it to the program's types. A missing key
 * ends a call before any request, and a refused one is reworded by wagoFail. The key is read
 * through key_ on every call, so a change takes effect with the next one.
 */
#include "source/wago/wago.h"

#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"
#include "source/text.h"
#include "source/wago/wago_model.h"
#include "wow/flavor.h"

namespace quorvane::source {

namespace {

// path is pasted in as given, so a caller escapes its variable parts first, as Latest does with
// the id.
std::string apiAddress(std::string_view path, const core::Query& params) {
  return core::GetEndpoints().WagoAPI + std::string(path) + "?" + params.Encode();
}

// The subscription page as messages name it: without its scheme.
std::string subscribePage() {
  std::string_view page = core::GetEndpoints().WagoSubscribe;
  // The 3 is the length of "://"; a page without a scheme is named as it stands.
  if (auto at = page.find("://"); at != std::string_view::npos) page.remove_prefix(at + 3);
  return std::string(page);
}

// Project ids and slugs become one path segment; the dot segments would climb out of the
// project path, so they never reach the site.
core::Error checkID(const std::string& id) {
  // An empty id would leave the path at "/addons/" and name no project.
  if (id.empty() || id == "." || id == "..") return core::Error::New("неверный ID Wago Addons: " + core::Quote(id));
  return {};
}

// JSON that is not the shape the site answers with.
core::Error notUnderstood(const std::string& address, const core::Error& cause) {
  // Only the host of the address enters the message, leaving out the path and the search text.
  return core::Error::Wrap(core::Endpoints::HostOf(address) + " вернул непонятный ответ: ", cause);
}

}  // namespace

Wago::Wago(Client& client, KeyFunc key) : client_(client), key_(std::move(key)) {}

std::shared_ptr<Source> NewWago(Client& client, Wago::KeyFunc key) {
  return std::make_shared<Wago>(client, std::move(key));
}

// An unset key function counts as no key, as does a key of white space alone. The trimmed text is
// copied into a string of its own, because key_() may return a temporary.
std::string Wago::auth() const { return key_ ? std::string(core::TrimSpace(key_())) : std::string(); }

Header Wago::headers(const std::string& key) const { return Header{{"Authorization", "Bearer " + key}}; }

// Tests only that a key is present and sends nothing; whether the site accepts it is for CheckKey
// to find out.
std::pair<bool, std::string> Wago::Ready() const {
  if (auth().empty()) return {false, "нужен API-ключ Wago Addons"};
  return {true, {}};
}

core::Error Wago::wagoFail(const core::Error& err) const {
  // Errors other than a refused key pass through unchanged, so callers can hand over whatever a
  // request returned.
  if (!IsStatus(err, {401, 403})) return err;
  return KeyErr({.Msg = "ключ не принят (401). Сторонним программам подходит только ключ доступа, который Wago "
                        "выдаёт подписчикам на " +
                        subscribePage(),
                 .Brief = "ключ не принят (401)"},
                err);
}

core::Result<std::vector<Addon>> Wago::Search(const core::Context& ctx, const std::string& query,
                                              const wow::Flavor& flavor) {
  // Read once, so the test for emptiness and the request header use the same key even if the
  // stored one changes meanwhile.
  const std::string key = auth();
  if (key.empty()) return core::Error::Of(ErrNeedKey);
  core::Query params;
  params.Add("game_version", flavor.Wago);
  params.Add("query", query);
  const std::string address = apiAddress("/addons/_search", params);
  core::Value answer;
  if (core::Error err = client_.GetJSON(ctx, address, headers(key), answer)) return wagoFail(err);
  auto projects = decodeWagoSearch(answer);
  if (!projects) return notUnderstood(address, projects.error());
  std::vector<Addon> out;
  for (const wagoAddon& p : *projects) {
    // A result without an id would be of no use: Latest refuses an empty id.
    if (!p.ID.empty()) out.push_back(addon(p));
  }
  return out;
}

LatestResult Wago::Latest(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor, Channel channel) {
  const std::string key = auth();
  if (key.empty()) return {.err = core::Error::Of(ErrNeedKey)};
  if (core::Error err = checkID(id)) return {.err = err};
  core::Query params;
  params.Add("game_version", flavor.Wago);
  const std::string address = apiAddress("/addons/" + core::PathEscape(id), params);
  core::Value answer;
  if (core::Error err = client_.GetJSON(ctx, address, headers(key), answer)) {
    // Tested before wagoFail, which would pass a 404 on as a plain request error instead of "not
    // found".
    if (IsStatus(err, {404})) return {.err = core::Error::Of(ErrNotFound)};
    return {.err = wagoFail(err)};
  }
  auto project = decodeWagoProject(answer);
  if (!project) return {.err = notUnderstood(address, project.error())};

  wagoPick pick = pickWago(project->current(), channel);
  // The project exists but the pick holds no release, which is reported differently from an
  // unknown project.
  if (!pick.release) return {.err = core::Error::Of(ErrNoFile)};
  const wagoRelease& f = *pick.release;
  Release r;
  r.Source = "wago";
  // The id stays as the caller gave it and is not replaced by one from the answer.
  r.ID = id;
  r.Name = project->DisplayName;
  r.URL = project->pageURL();
  r.Version = f.Label;
  // The creation time joins the label so that a new upload under an old label still gets a new id:
  // label "1.2" created at "T1" gives "1.2@T1".
  r.FileID = f.Label + "@" + f.CreatedAt;
  r.Date = f.Time;
  // Reports the channel of the pick, not the one asked for.
  r.Channel = std::string(String(pick.channel));
  r.Changelog = truncate(f.Changelog, 20000);
  r.DownloadURL = f.DownloadLink;
  // The key goes along only to the site's own hosts, and only over https.
  if (onSite(r.DownloadURL, {core::GetEndpoints().WagoDomain})) r.Header = headers(key);
  return {.release = std::move(r)};
}

KeyStatus Wago::CheckKey(const core::Context& ctx) {
  const std::string key = auth();
  if (key.empty()) return {.Level = "none", .Message = "ключ не задан"};
  core::Query params;
  params.Add("game_version", "retail");
  // A fixed search serves as the probe; its results are never decoded, since only success or the
  // kind of failure matters.
  params.Add("query", "details");
  core::Value answer;
  core::Error err = client_.GetJSON(ctx, apiAddress("/addons/_search", params), headers(key), answer);
  if (!err) return {.Level = "ok", .Message = "Ключ принят."};
  if (IsStatus(err, {401, 403})) {
    return {.Level = "bad",
            .Message =
                "Wago Addons не принимает этот ключ (401), так же как любую случайную строку. Сторонним "
                "программам подходит только ключ доступа, который Wago выдаёт подписчикам на " +
                subscribePage() + "; ключ разработчика для загрузки своих аддонов сюда не годится."};
  }
  // Failures other than 401 and 403 do not show the key to be bad, so the verdict stays open and
  // the error text is passed on.
  return {.Level = "unknown", .Message = "Не удалось проверить: " + err.text()};
}

}  // namespace quorvane::source
