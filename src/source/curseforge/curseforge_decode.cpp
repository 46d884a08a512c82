/*
 * Turns parsed CurseForge answers into plain records, and those records into the addons, releases
 * and categories the rest of the program shows. The decoders of projects, files and categories
 * check the shape of "data" first, then pass it to a reader that copies the members it needs, and
 * finally refuse or drop a record whose id is not positive. The second half works on the decoded
 * records alone: one rule picks the file for a flavor and channel, another cuts a version out of a
 * file name, and the model builders combine the two. No state is kept between calls, and the
 * records own their text, so the JSON may be discarded after decoding.
 */
#include "source/curseforge/curseforge_decode.h"

#include <algorithm>
#include <unordered_set>

#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"
#include "source/http/http.h"
#include "wow/flavor.h"

namespace quorvane::source {

namespace {

using core::Value;

// A null pointer stands for a member that is not there and is reported as "nothing"; a number
// where a project was expected gives "json: cannot read number as a project".
core::Error shapeError(const Value* got, std::string_view what) {
  std::string type = got ? std::string(got->type_name()) : std::string("nothing");
  return core::Error::New("json: cannot read " + type + " as " + std::string(what));
}

// The "data" member of an answer, which must be of the given kind.
core::Result<const Value*> data(const Value& answer, bool list, std::string_view what) {
  // The pointer returned leads into the answer itself, so the answer must outlive it.
  const Value* d = answer.is_object() ? core::Find(answer, "data") : nullptr;
  // Two cases meet here: an answer that is no object is named by its own type, while an object
  // without "data" is reported as "nothing".
  if (!d) return shapeError(answer.is_object() ? nullptr : &answer, what);
  // A null list is accepted and later read as an empty one by readList; a null project or file is
  // refused.
  if (list ? (d->is_array() || d->is_null()) : d->is_object()) return d;
  return shapeError(d, what);
}

// The members of a list that are objects; a member of another type, or none, gives nothing.
template <typename Fn>
void eachObject(const Value& j, std::string_view key, Fn&& fn) {
  const Value* list = core::Find(j, key);
  if (!list || !list->is_array()) return;
  for (const Value& item : *list) {
    if (item.is_object()) fn(item);
  }
}

// Keeps an absent or null number apart from 0, which a plain integer field could not do.
std::optional<std::int64_t> optionalInt(const Value& j, std::string_view key) {
  const Value* v = core::Find(j, key);
  if (!v || v->is_null()) return std::nullopt;
  return core::FlexInt(v);
}

cfIndex readIndex(const Value& j) {
  return {.fileId = core::GetInt(j, "fileId"),
          .filename = core::GetString(j, "filename"),
          .releaseType = core::GetInt(j, "releaseType"),
          .gameVersionTypeId = optionalInt(j, "gameVersionTypeId")};
}

cfFile readFile(const Value& j) {
  cfFile f{.id = core::GetInt(j, "id"),
           .modId = core::GetInt(j, "modId"),
           .displayName = core::GetString(j, "displayName"),
           .fileName = core::GetString(j, "fileName"),
           .releaseType = core::GetInt(j, "releaseType"),
           .fileDate = core::GetTime(j, "fileDate"),
           .downloadUrl = core::GetString(j, "downloadUrl"),
           .exposeAsAlternative = core::GetBool(j, "exposeAsAlternative")};
  eachObject(j, "sortableGameVersions", [&](const Value& v) {
    if (auto t = optionalInt(v, "gameVersionTypeId")) f.gameVersionTypeIds.push_back(*t);
  });
  return f;
}

cfMod readMod(const Value& j) {
  cfMod m{.id = core::GetInt(j, "id"),
          .gameId = core::GetInt(j, "gameId"),
          .name = core::GetString(j, "name"),
          .slug = core::GetString(j, "slug"),
          .summary = core::GetString(j, "summary"),
          .downloadCount = core::GetInt(j, "downloadCount"),
          .thumbsUpCount = core::GetInt(j, "thumbsUpCount"),
          .dateModified = core::GetTime(j, "dateModified")};
  // Without links the address stays empty, and projectURL falls back to the slug.
  if (const Value* links = core::Find(j, "links")) m.websiteUrl = core::GetString(*links, "websiteUrl");
  eachObject(j, "screenshots", [&](const Value& s) {
    m.screenshots.push_back({.title = core::GetString(s, "title"),
                             .thumbnailUrl = core::GetString(s, "thumbnailUrl"),
                             .url = core::GetString(s, "url")});
  });
  // The thumbnail is set whenever a logo object exists, even if its address reads as empty, so
  // having a value here means "has a logo" and not "has an address".
  if (const Value* logo = core::Find(j, "logo"); logo && logo->is_object()) {
    m.logoThumb = core::GetString(*logo, "thumbnailUrl");
  }
  // The check for an empty array must come before front(), which is undefined on one.
  if (const Value* authors = core::Find(j, "authors"); authors && authors->is_array() && !authors->empty()) {
    m.author = core::GetString(authors->front(), "name");
  }
  // Three states are kept: true, false, and unset when the member is missing, null or not a
  // boolean. addon() treats only an explicit false as a ban.
  if (const Value* allow = core::Find(j, "allowModDistribution"); allow && allow->is_boolean()) {
    m.allowModDistribution = allow->get<bool>();
  }
  eachObject(j, "latestFiles", [&](const Value& f) { m.latestFiles.push_back(readFile(f)); });
  eachObject(j, "latestFilesIndexes", [&](const Value& i) { m.latestFilesIndexes.push_back(readIndex(i)); });
  return m;
}

// T needs an integer id. A reader leaves a missing id at 0, so the test for a positive one drops
// such entries without failing the whole list. The order of the answer is kept.
template <typename T, typename Read>
std::vector<T> readList(const Value& list, Read&& read) {
  std::vector<T> out;
  if (!list.is_array()) return out;
  for (const Value& item : list) {
    if (!item.is_object()) continue;
    T t = read(item);
    if (t.id > 0) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

// ---- Answers ----

core::Result<cfMod> decodeMod(const Value& answer) {
  auto d = data(answer, false, "a project");
  if (!d) return d.error();
  cfMod m = readMod(**d);
  if (m.id <= 0) return core::Error::New("json: project without id");
  return m;
}

core::Result<std::vector<cfMod>> decodeMods(const Value& answer) {
  auto d = data(answer, true, "a list of projects");
  if (!d) return d.error();
  return readList<cfMod>(**d, readMod);
}

core::Result<cfPage> decodeSearch(const Value& answer) {
  auto d = data(answer, true, "a list of projects");
  if (!d) return d.error();
  cfPage page;
  page.mods = readList<cfMod>(**d, readMod);
  // Counts the raw entries, before readList drops any: with 50 entries of which 2 have no id,
  // returned is 50 while mods holds 48. A caller can thus tell a short page from a full one with
  // unusable entries.
  page.returned = (*d)->is_array() ? (*d)->size() : 0;
  if (const Value* p = core::Find(answer, "pagination")) page.totalCount = core::GetInt(*p, "totalCount");
  return page;
}

core::Result<cfFile> decodeFile(const Value& answer) {
  auto d = data(answer, false, "a file");
  if (!d) return d.error();
  cfFile f = readFile(**d);
  if (f.id <= 0) return core::Error::New("json: file without id");
  return f;
}

core::Result<std::vector<cfFile>> decodeFiles(const Value& answer) {
  auto d = data(answer, true, "a list of files");
  if (!d) return d.error();
  return readList<cfFile>(**d, readFile);
}

core::Result<std::vector<cfCategory>> decodeCategories(const Value& answer) {
  auto d = data(answer, true, "a list of categories");
  if (!d) return d.error();
  return readList<cfCategory>(**d, [](const Value& j) {
    return cfCategory{.id = core::GetInt(j, "id"),
                      .name = core::GetString(j, "name"),
                      .iconUrl = core::GetString(j, "iconUrl"),
                      .parentCategoryId = core::GetInt(j, "parentCategoryId"),
                      .isClass = core::GetBool(j, "isClass")};
  });
}

core::Result<std::string> decodeDescription(const Value& answer) {
  // data() knows only objects and lists, so the string is checked here. A null description is
  // valid and reads as empty text.
  const Value* d = answer.is_object() ? core::Find(answer, "data") : nullptr;
  if (!d || !(d->is_string() || d->is_null())) return shapeError(d, "a description");
  return d->is_string() ? d->get<std::string>() : std::string();
}

// ---- Choosing files ----

Channel cfChannel(std::int64_t releaseType) {
  switch (releaseType) {
    case 2: return Channel::Beta;
    case 3: return Channel::Alpha;
    default: return Channel::Stable;
  }
}

std::optional<cfIndex> pickIndex(Channel channel, const cfMod& mod, const wow::Flavor& flavor) {
  // The pointers lead into mod.latestFilesIndexes, so nothing is copied until the chosen entry is
  // returned by value.
  std::vector<const cfIndex*> mine;
  for (const cfIndex& i : mod.latestFilesIndexes) {
    if (i.gameVersionTypeId == flavor.CurseTypeID) mine.push_back(&i);
  }
  std::vector<const cfIndex*> kept;
  for (const cfIndex* i : mine) {
    // Relies on Channel being ordered from stable to alpha. For the stable channel, a stable file
    // 7 beats a beta file 10; with only beta 10 and alpha 12 left, none passes and the fallback
    // picks 12.
    if (cfChannel(i->releaseType) <= channel) kept.push_back(i);
  }
  // Nothing in the channel: a newer file of a less stable kind is better than none.
  if (kept.empty()) kept = std::move(mine);
  const cfIndex* best = nullptr;
  for (const cfIndex* i : kept) {
    if (!best || i->fileId > best->fileId) best = i;
  }
  // Reached only when no index carries the flavor's edition, because the fallback above brings
  // back all that do. addon() uses this as its test of compatibility.
  if (!best) return std::nullopt;
  return *best;
}

bool supports(const cfFile& file, const wow::Flavor& flavor) {
  // Uses the ids readFile collected, so a file without any usable game version supports no flavor.
  return std::find(file.gameVersionTypeIds.begin(), file.gameVersionTypeIds.end(), flavor.CurseTypeID) !=
         file.gameVersionTypeIds.end();
}

namespace {

// The length of text's beginning that equals lower_prefix once lower-cased, or nothing. Letters
// may change their length when lower-cased, so the text is lowered piece by piece (one character,
// or one stray byte, at a time) and the match is measured in the text itself.
std::optional<std::size_t> foldPrefix(std::string_view text, std::string_view lower_prefix) {
  std::string lowered;
  std::size_t at = 0;
  while (lowered.size() < lower_prefix.size()) {
    // The text ran out before the prefix was complete: "MyAddon" does not begin with "myaddon-".
    if (at >= text.size()) return std::nullopt;
    // Takes the following UTF-8 continuation bytes (10xxxxxx) along, so that a character is never
    // lowered in halves.
    std::size_t next = at + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    lowered += core::ToLowerUnicode(text.substr(at, next - at));
    at = next;
    // One piece may lower to several bytes and overshoot the prefix, so only as many bytes as the
    // prefix has are compared; the overshoot is refused after the loop.
    if (!std::string_view(lower_prefix).starts_with(std::string_view(lowered).substr(0, lower_prefix.size()))) {
      return std::nullopt;
    }
  }
  // A longer result means the prefix ended inside a lowered character, which leaves no position in
  // the text to cut at.
  if (lowered.size() != lower_prefix.size()) return std::nullopt;
  return at;
}

}  // namespace

std::string cfVersion(std::string_view text, std::string_view name, std::string_view slug) {
  // Trimmed again after the suffix is gone, since "MyAddon-2.3.1 .zip" would otherwise keep a
  // space at its end. The suffix is matched in lower case only.
  std::string_view t = core::TrimSpace(text);
  if (t.ends_with(".zip")) t.remove_suffix(4);
  t = core::TrimSpace(t);
  // The name is tried with all three separators before the slug, and the first match ends the
  // search, so at most one prefix is removed.
  for (std::string_view n : {name, slug}) {
    if (n.empty()) continue;
    const std::string lower_name = core::ToLowerUnicode(n);
    for (char sep : {'-', '_', ' '}) {
      auto end = foldPrefix(t, lower_name + sep);
      // For "MyAddon-2.3.1" and the name "MyAddon", end is 8 and "2.3.1" remains. A match that
      // uses up the whole text is passed over, so "MyAddon-" comes back as it is and not as an
      // empty version.
      if (end && *end < t.size()) return std::string(core::TrimSpace(t.substr(*end)));
    }
  }
  return std::string(t);
}

// ---- Records of the site model ----

std::string projectURL(const cfMod& mod) {
  // With neither an address nor a slug the result is empty, not a link to the bare site.
  if (!mod.websiteUrl.empty()) return mod.websiteUrl;
  if (mod.slug.empty()) return {};
  return core::GetEndpoints().CurseForgeWeb + "/wow/addons/" + core::PathEscape(mod.slug);
}

Addon addon(const cfMod& mod, const wow::Flavor& flavor) {
  Addon a{.Source = "curseforge",
          .ID = std::to_string(mod.id),
          .Name = mod.name,
          .Summary = mod.summary,
          .Author = mod.author,
          .URL = projectURL(mod),
          .Thumb = mod.logoThumb.value_or(""),
          .Downloads = mod.downloadCount,
          .Likes = mod.thumbsUpCount,
          .Updated = mod.dateModified,
          .NoDownload = mod.allowModDistribution == false};
  // Asks for the least stable channel, so any file for the flavor counts as support; the version
  // shown may therefore be that of an alpha.
  if (auto i = pickIndex(Channel::Alpha, mod, flavor)) {
    a.Compat = "yes";
    a.Version = cfVersion(i->filename, mod.name, mod.slug);
  } else {
    a.Compat = "no";
  }
  return a;
}

LatestResult release(const cfMod& mod, const cfFile& file, const Header& key_headers) {
  Release r{.Source = "curseforge",
            .ID = std::to_string(mod.id),
            .Name = mod.name,
            .URL = projectURL(mod),
            .Version = cfVersion(file.displayName, mod.name, mod.slug),
            .FileID = std::to_string(file.id),
            .FileName = file.fileName,
            .Date = file.fileDate,
            .Channel = std::string(String(cfChannel(file.releaseType)))};
  // An empty display name gives no version, so the file name is used: "MyAddon-2.3.1.zip" still
  // yields "2.3.1".
  if (r.Version.empty()) r.Version = cfVersion(file.fileName, mod.name, mod.slug);
  // The caller gets the error and the filled release side by side, so the version can be shown
  // even where nothing can be downloaded. DownloadURL and Header stay unset.
  if (file.downloadUrl.empty()) return {.release = std::move(r), .err = core::Error::Of(ErrNoDownload)};
  r.DownloadURL = file.downloadUrl;
  // The key must not travel to a foreign host, hence the test of the address before the headers
  // are attached.
  if (onSite(r.DownloadURL, core::GetEndpoints().CurseForgeFileDomains)) r.Header = key_headers;
  return {.release = std::move(r)};
}

std::vector<Category> categories(const std::vector<cfCategory>& raw) {
  // The set of listed ids has to be complete before any parent is looked up, because a child may
  // stand before its parent in the answer; hence two passes.
  std::vector<const cfCategory*> kept;
  std::unordered_set<std::int64_t> listed;
  for (const cfCategory& c : raw) {
    if (c.isClass) continue;
    kept.push_back(&c);
    listed.insert(c.id);
  }
  std::vector<std::pair<std::string, Category>> keyed;
  for (const cfCategory* c : kept) {
    Category out{.ID = std::to_string(c->id), .Name = c->name, .Icon = c->iconUrl};
    // A category whose parent is a class, or is not in the answer, becomes a top-level one;
    // otherwise its Parent would name an id missing from the result.
    if (c->parentCategoryId != 0 && listed.count(c->parentCategoryId)) out.Parent = std::to_string(c->parentCategoryId);
    keyed.emplace_back(core::ToLowerUnicode(c->name), std::move(out));
  }
  // The lowered names are computed once and carried along as sort keys. Names that differ only in
  // case keep the site's order, as the sort is stable.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Category> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

}  // namespace quorvane::source
