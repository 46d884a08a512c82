/*
 * Turns a site, id and slug into one search item with its sources. The site's state is checked
 * first, then the project is fetched as a task under time limits, and a CurseForge project is also
 * looked up elsewhere before the item is filled. A missing current install or an unknown site
 * fails the call; later problems come back as trouble beside the link, without an item.
 */
#include "manager/resolve.h"

#include "core/json.h"
#include "core/strings.h"
#include "manager/manager.h"

namespace quorvane::manager {

void to_json(nlohmann::ordered_json& j, const ResolveResult& r) {
  j = nlohmann::ordered_json::object();
  j["link"] = r.Link;
  if (r.Item) j["item"] = *r.Item;
  putTrouble(j, r.trouble);
}

core::Result<ResolveResult> Manager::Resolve(const core::Context& ctx, const std::string& site, const std::string& id,
                                             const std::string& slug) {
  auto install = Current();
  if (!install) return install.error();
  ResolveResult out;
  out.Link = {site, id, slug};
  if (!sites_.adapter(site)) return core::Error::New("неизвестный источник " + core::Quote(site));
  const std::string name = sites_.name(site);
  const Sites::View view = sites_.view();
  for (const auto& info : view.infos()) {
    if (info.ID != site) continue;
    if (!info.Enabled) {
      out.trouble = {name + " выключен в настройках, в разделе «Источники»", false};
      return out;
    }
    if (!info.Ready) {
      out.trouble = {name + ": " + view.why(site), info.NeedsKey};
      return out;
    }
  }

  // Starts as the too-slow error, which is what gets reported if no commit replaces it.
  core::Result<std::vector<source::Addon>> found = tooSlow();
  std::vector<Task> tasks{[this, site, id, slug, inst = *install, &found](const core::Context& c) -> Commit {
    auto got = site == "github" ? finder_.directGitHub(c, id, inst) : finder_.directProject(c, site, id, slug, inst);
    // The task body never writes to found; both outcomes do so only in the commit they return.
    if (!got) return [err = overran(c, got.error()), &found] { found = err; };
    return [records = std::move(*got), &found] { found = records; };
  }};
  (void)askAll(bg_, ctx, limits_.site, limits_.grace, std::move(tasks));
  if (!found) {
    out.trouble = trouble(found.error());
    return out;
  }
  std::vector<source::Addon> records = std::move(*found);
  // A look-up can succeed with no records, which is reported as trouble too.
  if (records.empty()) {
    out.trouble = {"проект не найден на " + name, false};
    return out;
  }
  if (site == "curseforge") {
    const source::Addon first = records.front();
    auto more = finder_.sameElsewhere(ctx, records, *install, first);
    // Matches go to the end, so the front record, which gives the item its name and compatibility,
    // is still the CurseForge one.
    records.insert(records.end(), more.begin(), more.end());
  }
  // Braced initializers run in order: Name and Compat are read from the front record before
  // Sources moves the vector away.
  SearchItem item{.Name = records.front().Name, .Compat = records.front().Compat, .Sources = std::move(records)};
  fill(item, view.priorities(), grouping_.index(ctx, *install));
  out.Item = std::move(item);
  return out;
}

}  // namespace quorvane::manager
