/*
 * Parses the site's JSON into entries plus a folder index, and turns an entry into a search result
 * for one flavor. decodeTukuiList first collects the usable entries and only then indexes their
 * folders by position. Those positions, and the pointers find returns, hold only while entries
 * stays unchanged. Lookups by folder must use tukuiFolderKey, since the index is keyed by its
 * result.
 */
#include "source/tukui/tukui_list.h"

#include <charconv>
#include <chrono>

#include "core/json.h"
#include "core/strings.h"
#include "wow/flavor.h"

namespace quorvane::source {

namespace {

// A numeric id as the site writes it: a whole number, or a text holding one.
bool readID(const core::Value* v, std::int64_t& out) {
  if (!v) return false;
  if (v->is_number_integer()) {
    out = v->get<std::int64_t>();
    return true;
  }
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (!v->is_string()) return false;
  const auto& s = v->get_ref<const std::string&>();
  // from_chars stops at the first character that does not fit, so p must reach the end: "12a"
  // parses as 12 but is refused. out may hold that 12 all the same, so callers must go by the
  // returned flag.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

// The supported versions: a list of texts; a single text is taken as a list of one.
std::vector<std::string> readPatches(const core::Value& obj) {
  const core::Value* v = core::Find(obj, "patch");
  if (v && v->is_string()) {
    std::string one = v->get<std::string>();
    // An empty text names no version; kept, it would be checked as a patch and show up in the
    // compatibility note.
    if (one.empty()) return {};
    return {one};
  }
  return core::GetStrings(obj, "patch");
}

tukuiAddon readEntry(const core::Value& v) {
  tukuiAddon e;
  // HasID is kept apart because an ID of 0 cannot tell a missing number from a real zero.
  e.HasID = readID(core::Find(v, "id"), e.ID);
  e.Slug = core::GetString(v, "slug");
  e.Author = core::GetString(v, "author");
  e.Name = core::GetString(v, "name");
  e.URL = core::GetString(v, "url");
  e.Version = core::GetString(v, "version");
  e.Patch = readPatches(v);
  e.LastUpdate = core::GetString(v, "last_update");
  e.WebURL = core::GetString(v, "web_url");
  e.SmallDesc = core::GetString(v, "small_desc");
  e.Desc = core::GetString(v, "desc");
  e.Screenshot = core::GetString(v, "screenshot_url");
  e.LogoSquare = core::GetString(v, "logo_square_url");
  e.Directories = core::GetStrings(v, "directories");
  return e;
}

std::string_view kindOf(const core::Value& v) {
  if (v.is_object()) return "an object";
  if (v.is_string()) return "a string";
  if (v.is_null()) return "null";
  return "a value";
}

}  // namespace

// One matching patch is enough; a package that lists none supports no flavor.
bool tukuiAddon::supports(const wow::Flavor& flavor) const {
  for (const auto& p : Patch) {
    if (flavor.SupportsPatch(p)) return true;
  }
  return false;
}

core::Time tukuiAddon::updated() const {
  // Exactly year-month-day; the time of day is midnight UTC.
  if (LastUpdate.size() != 10) return core::ZeroTime();
  // "2026-11-03" has ten characters and is completed to a full timestamp, while "2026-11-3" has
  // nine and has already given the zero time.
  auto t = core::ParseRFC3339(LastUpdate + "T00:00:00Z");
  return t ? *t : core::ZeroTime();
}

std::string tukuiFolderKey(std::string_view name) { return core::ToLowerUnicode(name); }

const tukuiAddon* tukuiList::find(std::string_view id) const {
  if (id.empty()) return nullptr;
  const std::string key = tukuiFolderKey(id);
  // Slug and number are tested entry by entry, so an earlier entry whose number equals id wins
  // over a later one with that text as its slug.
  for (const auto& e : entries) {
    if (tukuiFolderKey(e.Slug) == key) return &e;
    if (e.HasID && std::to_string(e.ID) == id) return &e;
  }
  return nullptr;
}

core::Result<std::shared_ptr<tukuiList>> decodeTukuiList(std::string_view json) {
  auto doc = core::ParseJSON(json);
  if (!doc) return doc.error();
  if (!doc->is_array()) return core::Error::Format("json: cannot read {} as a list of addons", kindOf(*doc));
  auto l = std::make_shared<tukuiList>();
  for (const auto& m : *doc) {
    if (!m.is_object()) continue;
    tukuiAddon e = readEntry(m);
    if (e.Slug.empty()) continue;  // a package without a slug can be neither named nor installed
    l->entries.push_back(std::move(e));
  }
  // Runs over the kept entries, not the JSON members, because skipped members shift positions: if
  // the first is skipped, the second becomes entry 0.
  for (std::uint32_t i = 0; i < l->entries.size(); ++i) {
    for (const auto& dir : l->entries[i].Directories) {
      auto& at = l->byDir[tukuiFolderKey(dir)];
      // i only grows, so a repeat within one package can only sit at the back; "Foo" and "foo"
      // share a key and are stored once.
      if (at.empty() || at.back() != i) at.push_back(i);  // a folder named twice counts once
    }
  }
  return l;
}

Addon addon(const tukuiAddon& e, const wow::Flavor& flavor) {
  Addon a;
  a.Source = "tukui";
  a.ID = e.Slug;
  a.Name = e.Name;
  a.Summary = e.SmallDesc;
  a.Author = e.Author;
  a.URL = e.WebURL;
  a.Thumb = e.LogoSquare;
  a.Updated = e.updated();
  a.Version = e.Version;
  a.Folders = e.Directories;
  if (e.supports(flavor)) {
    a.Compat = "yes";
  } else {
    a.Compat = "no";
    // Patches "11.0.5" and "4.4.1" are listed as "11.0.5, 4.4.1"; with no patches the note ends
    // after the colon.
    a.CompatNote = "поддерживает: " + core::Join(e.Patch, ", ");
  }
  return a;
}

}  // namespace quorvane::source
