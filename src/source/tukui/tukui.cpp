#include "source/tukui/tukui.h"

#include "core/endpoints.h"
#include "source/text.h"
#include "source/tukui/tukui_list.h"
#include "wow/flavor.h"

namespace quorvane::source {

Tukui::Tukui(Client& client, const core::Clock& clock) : client_(client), clock_(clock) {}
Tukui::~Tukui() = default;

std::shared_ptr<Source> NewTukui(Client& client, const core::Clock& clock) {
  return std::make_shared<Tukui>(client, clock);
}

core::Result<std::shared_ptr<const tukuiList>> Tukui::list(const core::Context& ctx) {
  std::lock_guard lock(mu_);
  const core::Time now = clock_.Now();
  if (list_ && now - checked_ < kListAge) return list_;
  // A stale disk copy still serves when the site cannot be reached; an answer that is no list
  // never replaces it.
  std::shared_ptr<tukuiList> decoded;
  auto body = client_.Cached(ctx, core::GetEndpoints().TukuiList, "tukui-addons.json", kListAge,
                             [&](std::string_view text) -> core::Error {
                               auto d = decodeTukuiList(text);
                               if (!d) return core::Error::Wrap("Tukui вернул непонятный список: ", d.error());
                               decoded = std::move(*d);
                               return {};
                             });
  if (body) {
    list_ = std::move(decoded);
    checked_ = now;
    return list_;
  }
  core::Error err = body.error();
  if (!list_) return err;
  // The list in memory serves on, and the site is left alone for the list's age; a cancelled
  // request says nothing about the site.
  if (!ctx.Done()) checked_ = now;
  return list_;
}

core::Result<std::vector<Addon>> Tukui::Search(const core::Context& ctx, const std::string& query,
                                               const wow::Flavor& flavor) {
  auto got = list(ctx);
  if (!got) return got.error();
  std::vector<Addon> out;
  for (const tukuiAddon& e : (*got)->entries) {
    if (matchQuery(query, e.Name, {e.Slug, e.Author}).second) out.push_back(addon(e, flavor));
  }
  return out;
}

LatestResult Tukui::Latest(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor,
                           Channel /*channel*/) {
  auto got = list(ctx);
  if (!got) return {.err = got.error()};
  const tukuiAddon* e = (*got)->find(id);
  if (!e) return {.err = core::Error::Of(ErrNotFound)};
  if (!e->supports(flavor)) return {.err = core::Error::Of(ErrNoFile)};
  Release r;
  r.Source = "tukui";
  r.ID = e->Slug;
  r.Name = e->Name;
  r.URL = e->WebURL;
  r.Version = e->Version;
  r.FileID = e->Version;  // the site keeps one file per package: its version tells one upload from the next
  r.FileName = e->Slug + "-" + e->Version + ".zip";
  r.Date = e->updated();
  r.Channel = "stable";
  r.DownloadURL = e->URL;
  return {.release = std::move(r)};
}

core::Result<source::Details> Tukui::Details(const core::Context& ctx, const std::string& id) {
  auto got = list(ctx);
  if (!got) return got.error();
  const tukuiAddon* e = (*got)->find(id);
  if (!e) return core::Error::Of(ErrNotFound);
  // Descriptions mix HTML and Markdown.
  PlainText html = HTMLText(e->Desc);
  PlainText text = MarkdownText(html.Text);
  source::Details out;
  out.Description = text.Text.empty() ? e->SmallDesc : std::move(text.Text);
  addShot(out.Screenshots, "", e->Screenshot, "");
  for (const auto& pic : html.Pictures) addShot(out.Screenshots, "", pic, "");
  for (const auto& pic : text.Pictures) addShot(out.Screenshots, "", pic, "");
  return out;
}

core::Result<std::map<std::string, Addon>> Tukui::MatchFolders(const core::Context& ctx,
                                                               const std::vector<std::string>& folders,
                                                               const wow::Flavor& flavor) {
  auto got = list(ctx);
  if (!got) return got.error();
  const tukuiList& l = **got;
  std::map<std::string, Addon> out;
  for (const auto& folder : folders) {
    auto it = l.byDir.find(tukuiFolderKey(folder));
    if (it == l.byDir.end()) continue;
    // A later package that installs the folder wins over an earlier one.
    for (auto i = it->second.rbegin(); i != it->second.rend(); ++i) {
      const tukuiAddon& e = l.entries[*i];
      if (!e.supports(flavor)) continue;
      out.insert_or_assign(folder, addon(e, flavor));
      break;
    }
  }
  return out;
}

}  // namespace quorvane::source
