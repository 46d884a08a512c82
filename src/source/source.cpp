/*
 * Turns the shared records of the addon sites into JSON and back, and holds the small rules for
 * channels, compatibility verdicts and key errors. Each record has a pair of functions that
 * nlohmann::json finds by argument type, so nested records convert through their own pair. Writing
 * uses the ordered JSON type, which keeps keys in the order they are assigned; reading takes the
 * plain type. A key name must match in both halves of a pair, or the field is lost on the way
 * back.
 */
#include "source/source.h"

#include "core/json.h"
#include "core/strings.h"

namespace quorvane::source {

std::string_view String(Channel c) {
  switch (c) {
    case Channel::Beta: return "beta";
    case Channel::Alpha: return "alpha";
    default: return "stable";
  }
}

// Case is folded first, so "BETA" gives Beta. Empty or unknown text falls back to Stable, the
// narrowest channel, so a damaged value never lets test files in. The three names String gives map
// back to their own values.
Channel ParseChannel(std::string_view text) {
  std::string t = core::ToLowerUnicode(text);
  if (t == "beta") return Channel::Beta;
  if (t == "alpha") return Channel::Alpha;
  return Channel::Stable;
}

// The match is exact: "Yes" or an empty verdict ranks 3, level with "no".
int CompatRank(std::string_view compat) {
  if (compat == "yes") return 0;
  if (compat == "unknown") return 1;
  if (compat == "unlikely") return 2;
  return 3;
}

core::Error KeyErr(KeyError e, const core::Error& cause) {
  // Copied in a statement of its own, because e is moved from in the next one and its payload must
  // still hold Msg.
  std::string text = e.Msg;
  return core::Error::WithPayload(std::move(text), std::move(e), cause);
}

std::string Short(const core::Error& err) {
  if (!err) return {};
  // Without a Brief the text comes from err itself and not from the KeyError's Msg, so what outer
  // errors say is kept.
  if (const KeyError* k = err.As<KeyError>(); k && !k->Brief.empty()) return k->Brief;
  return err.text();
}

bool IsKeyError(const core::Error& err) { return err && err.As<KeyError>() != nullptr; }

// ---- JSON forms ----

void to_json(Json& j, const Addon& a) {
  j = Json::object();
  j["source"] = a.Source;
  j["id"] = a.ID;
  j["name"] = a.Name;
  j["summary"] = a.Summary;
  j["author"] = a.Author;
  j["url"] = a.URL;
  j["thumb"] = a.Thumb;
  j["downloads"] = a.Downloads;
  core::PutOmitEmpty(j, "stars", a.Stars);
  core::PutOmitEmpty(j, "likes", a.Likes);
  j["updated"] = core::TimeJSON(a.Updated);
  j["version"] = a.Version;
  j["compat"] = a.Compat;
  core::PutOmitEmpty(j, "compatNote", a.CompatNote);
  core::PutOmitEmpty(j, "folders", a.Folders);
  if (!a.SameAs.empty()) {
    Json same = Json::object();
    for (const auto& [site, id] : a.SameAs) same[site] = id;  // sorted by site id
    j["sameAs"] = std::move(same);
  }
  core::PutOmitEmpty(j, "noDownload", a.NoDownload);
}

void from_json(const Value& j, Addon& a) {
  // Starting from a fresh record keeps old values of a reused object from mixing with the new
  // ones.
  a = Addon{};
  a.Source = core::GetString(j, "source");
  a.ID = core::GetString(j, "id");
  a.Name = core::GetString(j, "name");
  a.Summary = core::GetString(j, "summary");
  a.Author = core::GetString(j, "author");
  a.URL = core::GetString(j, "url");
  a.Thumb = core::GetString(j, "thumb");
  a.Downloads = core::GetInt(j, "downloads");
  a.Stars = core::GetInt(j, "stars");
  a.Likes = core::GetInt(j, "likes");
  a.Updated = core::GetTime(j, "updated");
  a.Version = core::GetString(j, "version");
  a.Compat = core::GetString(j, "compat");
  a.CompatNote = core::GetString(j, "compatNote");
  a.Folders = core::GetStrings(j, "folders");
  if (const auto* same = core::Find(j, "sameAs"); same && same->is_object()) {
    for (auto it = same->begin(); it != same->end(); ++it) {
      // get<std::string>() throws on other types, so such entries are skipped: {"wago": "a1",
      // "wowi": 7} yields only the wago pair.
      if (it.value().is_string()) a.SameAs[it.key()] = it.value().get<std::string>();
    }
  }
  a.NoDownload = core::GetBool(j, "noDownload");
}

void to_json(Json& j, const Release& r) {
  j = Json::object();
  j["source"] = r.Source;
  j["id"] = r.ID;
  j["name"] = r.Name;
  j["url"] = r.URL;
  j["version"] = r.Version;
  j["fileId"] = r.FileID;
  j["fileName"] = r.FileName;
  j["date"] = core::TimeJSON(r.Date);
  j["channel"] = r.Channel;
  core::PutOmitEmpty(j, "note", r.Note);
  core::PutOmitEmpty(j, "raw", r.Raw);
  core::PutOmitEmpty(j, "changelog", r.Changelog);
}

void from_json(const Value& j, Release& r) {
  // DownloadURL, Header and MD5 stay empty after this, as neither half handles them; a release
  // that had them set does not compare equal to its reread copy.
  r = Release{};
  r.Source = core::GetString(j, "source");
  r.ID = core::GetString(j, "id");
  r.Name = core::GetString(j, "name");
  r.URL = core::GetString(j, "url");
  r.Version = core::GetString(j, "version");
  r.FileID = core::GetString(j, "fileId");
  r.FileName = core::GetString(j, "fileName");
  r.Date = core::GetTime(j, "date");
  r.Channel = core::GetString(j, "channel");
  r.Note = core::GetString(j, "note");
  r.Raw = core::GetBool(j, "raw");
  r.Changelog = core::GetString(j, "changelog");
}

void to_json(Json& j, const Category& c) {
  j = Json::object();
  j["id"] = c.ID;
  j["name"] = c.Name;
  core::PutOmitEmpty(j, "parent", c.Parent);
  core::PutOmitEmpty(j, "icon", c.Icon);
  core::PutOmitEmpty(j, "count", c.Count);
  core::PutOmitEmpty(j, "sites", c.Sites);
}

void from_json(const Value& j, Category& c) {
  c = Category{};
  c.ID = core::GetString(j, "id");
  c.Name = core::GetString(j, "name");
  c.Parent = core::GetString(j, "parent");
  c.Icon = core::GetString(j, "icon");
  c.Count = core::GetInt(j, "count");
  c.Sites = core::GetStrings(j, "sites");
}

void to_json(Json& j, const Shot& s) {
  j = Json::object();
  j["thumb"] = s.Thumb;
  j["url"] = s.URL;
  core::PutOmitEmpty(j, "title", s.Title);
}

void from_json(const Value& j, Shot& s) {
  s = Shot{};
  s.Thumb = core::GetString(j, "thumb");
  s.URL = core::GetString(j, "url");
  s.Title = core::GetString(j, "title");
}

void to_json(Json& j, const Details& d) {
  j = Json::object();
  j["description"] = d.Description;
  Json shots = Json::array();  // an empty list stays a list, never null
  // push_back builds each element through the Shot overload above.
  for (const auto& s : d.Screenshots) shots.push_back(s);
  j["screenshots"] = std::move(shots);
}

void from_json(const Value& j, Details& d) {
  d = Details{};
  d.Description = core::GetString(j, "description");
  if (const auto* shots = core::Find(j, "screenshots"); shots && shots->is_array()) {
    for (const auto& s : *shots) {
      // Entries that are not objects are dropped and the rest keep their order: a list of shot,
      // null, shot gives two.
      if (s.is_object()) d.Screenshots.push_back(s.get<Shot>());
    }
  }
}

void to_json(Json& j, const KeyStatus& k) {
  j = Json::object();
  j["level"] = k.Level;
  j["message"] = k.Message;
}

void from_json(const Value& j, KeyStatus& k) {
  k = KeyStatus{};
  // Taken as written, with no check against the known levels.
  k.Level = core::GetString(j, "level");
  k.Message = core::GetString(j, "message");
}

}  // namespace quorvane::source
