// The tools that read and change the installed addons: list_addons, install_addon, update_addons
// and remove_addon.
#include <map>

#include "core/json.h"
#include "core/strings.h"
#include "manager/manager.h"
#include "mcp/find.h"
#include "mcp/mcp.h"
#include "mcp/tools.h"

namespace quorvane::mcp {

namespace {

using core::Json;

// Carries out the four tools on installed addons as thin layers over the Manager, shaping its
// answers into JSON. Each function reads its arguments through Args and tests Err once before
// doing any work. The three changing tools then hold a BusyScope while the Manager works and call
// changed only after something succeeded. update first takes a listing, because it needs each
// addon's current source and id to pass on.
Json itemJSON(const manager::Item& i) {
  Json j{{"key", i.Key},         {"name", i.Name},      {"version", i.Version}, {"status", manager::Text(i.Status)},
         {"folders", i.Folders}, {"managed", i.Managed}};
  if (!i.Source.empty()) {
    j["source"] = i.Source;
    j["id"] = i.ID;
  }
  core::PutOmitEmpty(j, "url", i.URL);
  if (i.Latest && !i.Latest->Version.empty()) j["latest"] = i.Latest->Version;
  core::PutOmitEmpty(j, "message", i.Message);
  core::PutOmitEmpty(j, "protected", i.Protected);
  return j;
}

}  // namespace

// Callers add their own keys afterwards: install adds "source" and "id", update adds "key" and
// "from".
Json installedJSON(const manager::InstallResult& r) {
  Json j{{"name", r.Name}, {"version", r.Version}, {"folders", r.Folders}};
  core::PutOmitEmpty(j, "backup", r.Backup);
  core::PutOmitEmpty(j, "note", r.Note);
  return j;
}

ToolResult list(Server& s, const core::Context& ctx, const core::Value& args) {
  Args a(args);
  const bool check = a.Bool("check_updates");
  const bool only_updates = a.Bool("only_updates");
  if (a.Err()) return a.Err();
  // Asking for the updates alone always asks the sites.
  auto r = s.Manager().List(ctx, check || only_updates);
  if (!r) return r.error();

  std::map<std::string, int> by_status;
  Json addons = Json::array();
  for (const auto& item : r->Items) {
    // Counted before the filter, so "count" and "by_status" describe the whole set. With ten
    // addons and two updates, only_updates gives a count of 10 and two entries in "addons".
    by_status[std::string(manager::Text(item.Status))]++;
    if (only_updates && item.Status != manager::Status::Update) continue;
    addons.push_back(itemJSON(item));
  }
  Json j{{"client", r->Install.Client},
         {"addons_dir", r->Install.AddOnsDir},
         {"count", r->Items.size()},
         {"by_status", by_status},
         {"addons", std::move(addons)}};
  // Problems are reported beside the addons and do not make the call fail.
  if (!r->Problems.empty()) {
    Json problems = Json::array();
    for (const auto& p : r->Problems) problems.push_back(p.Name + ": " + p.Message);
    j["problems"] = std::move(problems);
  }
  return j;
}

ToolResult install(Server& s, const core::Context& ctx, const core::Value& args) {
  Args a(args);
  const std::string url(core::TrimSpace(a.String("url")));
  std::string source = a.String("source");
  std::string id(core::TrimSpace(a.String("id")));
  const bool force = a.Bool("force");
  if (a.Err()) return a.Err();
  // An address wins over a site and id given beside it.
  if (!url.empty()) {
    auto picked = pickFromPage(s, ctx, url);
    if (!picked) return picked.error();
    source = picked->Source;
    id = picked->ID;
  }
  // Tested after the page lookup, which may have filled both. A url of blanks alone counts as
  // absent and ends here unless source and id were given.
  if (source.empty() || id.empty()) return core::Error::New("нужен url или source и id");

  BusyScope busy(s);
  auto r = s.Manager().Install(ctx, source, id, force);
  if (!r) return forceHint(r.error());
  changed(s);
  Json j = installedJSON(*r);
  // Names the site really used, which can differ from the one in the url when pickFromPage chose
  // another.
  j["source"] = source;
  j["id"] = id;
  return j;
}

ToolResult update(Server& s, const core::Context& ctx, const core::Value& args) {
  Args a(args);
  const std::vector<std::string> keys = a.Strings("keys");
  const bool all = a.Bool("all");
  const bool force = a.Bool("force");
  if (a.Err()) return a.Err();
  if (!all && keys.empty()) return core::Error::New("нужны keys или all=true");

  // The sites are asked only for all=true; with keys alone the listing serves to look addons up.
  auto listed = s.Manager().List(ctx, all);
  if (!listed) return listed.error();
  // The pointers lead into listed->Items, so the listing must stay alive and unaltered until the
  // loop below ends.
  std::map<std::string, const manager::Item*> by_key;
  for (const auto& item : listed->Items) by_key.emplace(item.Key, &item);
  std::vector<std::string> todo;
  if (all) {
    for (const auto& item : listed->Items) {
      if (item.Status == manager::Status::Update) todo.push_back(item.Key);
    }
  } else {
    // Given keys are taken whatever their status, so an addon with no known update is still passed
    // to the Manager.
    todo = keys;
  }

  // Held for the whole round, not per addon: a program update waits for all of it.
  BusyScope busy(s);
  int updated = 0;
  Json results = Json::array();
  for (const auto& key : todo) {
    auto found = by_key.find(key);
    // One unknown or failing key does not stop the round. Three keys with one unknown can give
    // "updated": 2 and three results.
    if (found == by_key.end()) {
      results.push_back(Json{{"key", key}, {"error", "такого аддона нет среди установленных"}});
      continue;
    }
    const manager::Item& item = *found->second;
    auto r = s.Manager().Update(ctx, key, item.Source, item.ID, force);
    if (!r) {
      results.push_back(Json{{"key", key}, {"name", item.Name}, {"error", forceHint(r.error()).text()}});
      continue;
    }
    Json j = installedJSON(*r);
    j["key"] = key;
    // The version before the update: item still shows the listing taken at the start.
    j["from"] = item.Version;
    results.push_back(std::move(j));
    ++updated;
  }
  // Once for the round, and not at all when each addon failed or there was nothing to do.
  if (updated > 0) changed(s);
  return Json{{"updated", updated}, {"results", std::move(results)}};
}

ToolResult remove(Server& s, const core::Context& ctx, const core::Value& args) {
  Args a(args);
  const std::string key = a.String("key");
  if (a.Err()) return a.Err();
  if (key.empty()) return core::Error::New("нужен key");
  BusyScope busy(s);
  auto backup = s.Manager().Remove(ctx, key);
  // Returning here skips changed, so a failed removal does not make the page reload.
  if (!backup) return backup.error();
  changed(s);
  return Json{{"removed", key}, {"backup", *backup}};
}

}  // namespace quorvane::mcp
