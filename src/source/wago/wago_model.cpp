/*
 * Turns parsed JSON answers into wagoAddon values, and those into the Addon a search shows. The
 * two decoders check the outer shape alone and report a wrong one as an error; the members are
 * left to readWagoAddon, where a badly typed one costs no more than itself or its release.
 * Releases keep the site's key as text, and their channel is worked out only when pickWago chooses
 * among them. The pick points into the list it was given, so that list must outlive it.
 */
#include "source/wago/wago_model.h"

#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"

namespace quorvane::source {

namespace {

// A member that is missing, null or a text; anything else means the release does not read.
bool textOrNothing(const core::Value& obj, std::string_view key) {
  const core::Value* v = core::Find(obj, key);
  return !v || v->is_null() || v->is_string();
}

wagoReleases readReleases(const core::Value* v) {
  wagoReleases out;
  if (!v || !v->is_object()) return out;  // a list or null holds no releases
  for (auto it = v->begin(); it != v->end(); ++it) {
    const core::Value& m = *it;
    if (!m.is_object()) continue;
    // A number or a list in any of these four members drops this release alone; its neighbours are
    // still read.
    const bool reads = textOrNothing(m, "label") && textOrNothing(m, "created_at") &&
                       textOrNothing(m, "download_link") && textOrNothing(m, "changelog");
    if (!reads) continue;
    wagoRelease r;
    r.DownloadLink = core::GetString(m, "download_link");
    if (r.DownloadLink.empty()) continue;
    r.Key = it.key();
    r.Label = core::GetString(m, "label");
    r.CreatedAt = core::GetString(m, "created_at");
    r.Changelog = core::GetString(m, "changelog");
    r.Time = parseWagoTime(r.CreatedAt);
    out.push_back(std::move(r));
  }
  return out;
}

// A list of texts, or else a list of objects with a "name"; anything else names nobody.
std::vector<std::string> readAuthors(const core::Value* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  // The whole list is judged before any name is taken. A null fits both forms, so ["A", null]
  // still gives "A", while ["A", {"name": "B"}] is neither form and gives no authors.
  bool texts = true, objects = true;
  for (const auto& m : *v) {
    texts = texts && (m.is_string() || m.is_null());
    objects = objects && (m.is_object() || m.is_null());
  }
  if (!texts && !objects) return out;
  for (const auto& m : *v) {
    std::string name = m.is_string() ? m.get<std::string>() : core::GetString(m, "name");
    if (!core::TrimSpace(name).empty()) out.push_back(std::move(name));
  }
  return out;
}

std::string_view kindOf(const core::Value& v) {
  if (v.is_object()) return "an object";
  if (v.is_array()) return "a list";
  if (v.is_string()) return "a string";
  if (v.is_null()) return "null";
  return "a value";
}

}  // namespace

std::string wagoAddon::pageURL() const {
  // With both members empty the result is empty too, not a link that ends in "/addons/".
  if (!WebsiteURL.empty() || Slug.empty()) return WebsiteURL;
  return core::GetEndpoints().WagoWeb + "/addons/" + core::PathEscape(Slug);
}

core::Time parseWagoTime(std::string_view text) {
  if (auto t = core::ParseRFC3339(text)) return *t;
  // "2024-05-01 10:20:30": a date and a time of day without a zone, in UTC.
  if (text.size() == 19 && text[10] == ' ') {
    // The appended "Z" supplies the missing zone, so the same parser reads both spellings.
    if (auto t = core::ParseRFC3339(std::string(text) + "Z")) return *t;
  }
  return core::ZeroTime();
}

Channel wagoChannel(std::string_view key) {
  std::string k = core::ToLowerASCII(key);
  if (k == "beta") return Channel::Beta;
  if (k == "alpha") return Channel::Alpha;
  return Channel::Stable;
}

wagoAddon readWagoAddon(const core::Value& v) {
  wagoAddon a;
  if (!v.is_object()) return a;
  a.ID = core::GetString(v, "id");
  a.Slug = core::GetString(v, "slug");
  a.DisplayName = core::GetString(v, "display_name");
  a.Summary = core::GetString(v, "summary");
  a.Thumbnail = core::GetString(v, "thumbnail_image");
  a.Authors = readAuthors(core::Find(v, "authors"));
  a.DownloadCount = core::FlexInt(core::Find(v, "download_count"));
  a.WebsiteURL = core::GetString(v, "website_url");
  a.Releases = readReleases(core::Find(v, "releases"));
  a.RecentRelease = readReleases(core::Find(v, "recent_release"));
  return a;
}

core::Result<wagoAddon> decodeWagoProject(const core::Value& v) {
  if (!v.is_object()) return core::Error::Format("json: cannot read {} as an addon", kindOf(v));
  return readWagoAddon(v);
}

core::Result<std::vector<wagoAddon>> decodeWagoSearch(const core::Value& v) {
  const core::Value* list = &v;
  if (const core::Value* data = core::Find(v, "data"); data && data->is_array()) list = data;
  // The error describes the outer value, not "data": for {"data": "x"} it says "cannot read an
  // object as a list of addons".
  if (!list->is_array()) return core::Error::Format("json: cannot read {} as a list of addons", kindOf(v));
  std::vector<wagoAddon> out;
  for (const auto& m : *list) {
    if (m.is_object()) out.push_back(readWagoAddon(m));
  }
  return out;
}

wagoPick pickWago(const wagoReleases& releases, Channel channel) {
  // One pass for the newest release up to the admitted channel. It relies on Channel being ordered
  // Stable, Beta, Alpha, both to admit and to settle equal times. With stable of 1 May, beta of 3
  // May and alpha of 5 May, a request for Beta skips the alpha and takes the beta.
  auto best = [&](Channel admit) {
    wagoPick p;
    for (const wagoRelease& r : releases) {
      Channel c = wagoChannel(r.Key);
      if (c > admit) continue;
      if (!p.release || r.Time > p.release->Time || (r.Time == p.release->Time && c < p.channel)) {
        p = {&r, c};
      }
    }
    return p;
  };
  wagoPick p = best(channel);
  // Admitting Alpha lets every channel in, so a project with nothing but alphas still yields one
  // when Stable was asked for.
  if (!p.release) p = best(Channel::Alpha);
  return p;
}

Addon addon(const wagoAddon& w) {
  Addon a;
  a.Source = "wago";
  a.ID = w.ID;
  a.Name = w.DisplayName;
  a.Summary = w.Summary;
  a.URL = w.pageURL();
  a.Thumb = w.Thumbnail;
  a.Downloads = w.DownloadCount;
  a.Author = core::Join(w.Authors, ", ");
  a.Compat = "yes";
  // The newest release of any channel is shown here, whatever channel the user follows. Without
  // releases the version and date stay unset.
  if (wagoPick p = pickWago(w.current(), Channel::Alpha); p.release) {
    a.Version = p.release->Label;
    a.Updated = p.release->Time;
  }
  return a;
}

}  // namespace quorvane::source
