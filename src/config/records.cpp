// JSON forms of the stored records. Writing follows the files' fixed field order; reading is
// lenient like the rest of the program's decoding: names match without regard to case, and a
// member of the wrong type is skipped rather than failing the whole file.

#include <limits>

#include "config/store.h"
#include "core/json.h"
#include "core/sites.h"

namespace quorvane::config {

using core::Json;
using core::Value;

namespace {

// An empty list is stored as null, and readStrings turns null back into an empty list.
Json stringsOrNull(const std::vector<std::string>& v) { return v.empty() ? Json(nullptr) : Json(v); }

// A missing or mistyped member leaves `out` as it was, so whatever default the caller's record
// holds survives.
void readString(const Value& j, std::string_view key, std::string& out) {
  if (const Value* v = core::FindFold(j, key); v && v->is_string()) out = v->get<std::string>();
}

// A missing or mistyped member keeps the old list, while null empties it. Elements that are not
// strings are dropped: ["a", 5, "b"] gives "a" and "b".
void readStrings(const Value& j, std::string_view key, std::vector<std::string>& out) {
  const Value* v = core::FindFold(j, key);
  if (!v || !(v->is_array() || v->is_null())) return;
  out.clear();
  if (v->is_null()) return;
  for (const auto& e : *v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
}

}  // namespace

// Built on the first call and kept for the life of the program, so the reference stays valid.
// NormalizeSources uses it both as the list of accepted ids and as the order in which absent ones
// are appended.
const std::vector<std::string>& KnownSources() {
  static const std::vector<std::string> ids(core::kDefaultSiteOrder.begin(), core::kDefaultSiteOrder.end());
  return ids;
}

// Zero stands for the default and a negative number for 0 minutes: -1 gives 0, 0 gives 30, 45
// gives 45.
int Settings::CheckMinutes() const {
  if (CheckEvery < 0) return 0;
  return CheckEvery == 0 ? 30 : CheckEvery;
}

bool Settings::TrayOnClose() const { return CloseToTray.value_or(true); }

void to_json(Json& j, const Settings& s) {
  j = Json::object();
  j["wowRoot"] = s.WoWRoot;
  j["client"] = s.Client;
  j["channel"] = s.Channel;
  j["sources"] = s.Sources;
  j["disabled"] = stringsOrNull(s.Disabled);
  j["keys"] = Json::object();
  // Keys are written as the record holds them; SetKey has already protected them, so nothing is
  // sealed here.
  for (const auto& [id, key] : s.Keys) j["keys"][id] = key;
  core::PutOmitEmpty(j, "checkEvery", s.CheckEvery);
  // Written only when set, so that an unset choice stays distinct from a stored false and
  // TrayOnClose can still apply its default.
  if (s.CloseToTray) j["closeToTray"] = *s.CloseToTray;
  core::PutOmitEmpty(j, "mcpToken", s.MCPToken);
}

void from_json(const Value& j, Settings& s) {
  readString(j, "wowRoot", s.WoWRoot);
  readString(j, "client", s.Client);
  readString(j, "channel", s.Channel);
  readStrings(j, "sources", s.Sources);
  readStrings(j, "disabled", s.Disabled);
  // The old keys are cleared only once "keys" proves to be an object; values in it that are not
  // strings are skipped.
  if (const auto* keys = core::FindFold(j, "keys"); keys && keys->is_object()) {
    s.Keys.clear();
    for (auto it = keys->begin(); it != keys->end(); ++it) {
      if (it.value().is_string()) s.Keys[it.key()] = it.value().get<std::string>();
    }
  }
  // Fractions fail this test and are skipped. Unsigned numbers are compared as unsigned below,
  // since one beyond the signed 64-bit range could turn negative when converted and slip past the
  // upper bound. 2147483647 is taken, 2147483648 is not.
  if (const auto* v = core::FindFold(j, "checkEvery"); v && (v->is_number_integer() || v->is_number_unsigned())) {
    // Out-of-range numbers do not fit the field and are skipped like other mistyped members.
    if (v->is_number_unsigned() ? v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                                : (v->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                   v->get<std::int64_t>() <= std::numeric_limits<int>::max())) {
      s.CheckEvery = static_cast<int>(v->get<std::int64_t>());
    }
  }
  if (const auto* v = core::FindFold(j, "closeToTray")) {
    if (v->is_boolean()) s.CloseToTray = v->get<bool>();
    // Null returns the choice to unset; other types than boolean and null change nothing.
    if (v->is_null()) s.CloseToTray.reset();
  }
  readString(j, "mcpToken", s.MCPToken);
}

void to_json(Json& j, const Package& p) {
  j = Json::object();
  j["source"] = p.Source;
  j["id"] = p.ID;
  j["name"] = p.Name;
  j["url"] = p.URL;
  j["folders"] = stringsOrNull(p.Folders);
  core::PutOmitEmpty(j, "version", p.Version);
  core::PutOmitEmpty(j, "fileId", p.FileID);
  j["installedAt"] = core::TimeJSON(p.InstalledAt);
}

void from_json(const Value& j, Package& p) {
  readString(j, "source", p.Source);
  readString(j, "id", p.ID);
  readString(j, "name", p.Name);
  readString(j, "url", p.URL);
  readStrings(j, "folders", p.Folders);
  readString(j, "version", p.Version);
  readString(j, "fileId", p.FileID);
  if (const auto* v = core::FindFold(j, "installedAt"); v && v->is_string()) {
    // A date that does not parse leaves InstalledAt unchanged and the rest of the package is still
    // used.
    if (auto t = core::ParseRFC3339(v->get<std::string>())) p.InstalledAt = *t;
  }
}

void to_json(Json& j, const InstallState& s) {
  j = Json::object();
  // An empty list is written as null here too, while an empty "ignored" is left out altogether.
  if (s.Packages.empty()) {
    j["packages"] = nullptr;
  } else {
    j["packages"] = Json::array();
    for (const auto& p : s.Packages) j["packages"].push_back(p);
  }
  if (!s.Ignored.empty()) j["ignored"] = s.Ignored;
}

void from_json(const Value& j, InstallState& s) {
  // Null is no array, so it leaves the list alone; that list is empty in the new record which the
  // State reader passes in.
  if (const auto* v = core::FindFold(j, "packages"); v && v->is_array()) {
    s.Packages.clear();
    for (const auto& e : *v) {
      // Only elements that are not objects are dropped; a package with missing members is kept
      // with its defaults.
      if (!e.is_object()) continue;
      Package p;
      from_json(e, p);
      s.Packages.push_back(std::move(p));
    }
  }
  readStrings(j, "ignored", s.Ignored);
}

void to_json(Json& j, const State& s) {
  j = Json::object();
  j["installs"] = Json::object();
  for (const auto& [key, rec] : s.Installs) j["installs"][key] = rec;
}

void from_json(const Value& j, State& s) {
  if (const auto* v = core::FindFold(j, "installs"); v && v->is_object()) {
    s.Installs.clear();
    for (auto it = v->begin(); it != v->end(); ++it) {
      if (!it.value().is_object()) continue;
      // A new record for each install, so members missing from one entry cannot take over values
      // from the entry before it.
      InstallState rec;
      from_json(it.value(), rec);
      s.Installs[it.key()] = std::move(rec);
    }
  }
}

}  // namespace quorvane::config
