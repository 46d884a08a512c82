// search_addons and installing from a page address.
#include <fmt/format.h>

#include <string_view>

#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/url.h"
#include "manager/links.h"
#include "manager/manager.h"
#include "manager/resolve.h"
#include "mcp/find.h"
#include "mcp/mcp.h"
#include "mcp/tools.h"

namespace quorvane::mcp {

namespace {

using core::Json;

constexpr std::size_t kSummaryChars = 240;
constexpr std::int64_t kDefaultLimit = 10;

// The first `n` characters of a UTF-8 text (a cut never splits a character), with "…" when the
// text was longer.
std::string shorten(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // a continuation byte
    if (chars++ == n) return std::string(text.substr(0, i)) + "…";
  }
  return std::string(text);
}

// The calendar day of a time as "YYYY-MM-DD" (UTC).
std::string day(core::Time t) { return core::FormatRFC3339(t).substr(0, 10); }

Json itemJSON(const manager::SearchItem& item) {
  Json sources = Json::array();
  for (const auto& a : item.Sources) {
    Json e{{"source", a.Source}, {"id", a.ID}, {"url", a.URL}, {"version", a.Version}, {"compat", a.Compat}};
    if (a.NoDownload) e["no_download"] = true;
    sources.push_back(std::move(e));
  }
  Json j{{"name", item.Name},
         {"author", item.Author},
         {"summary", shorten(core::TrimSpace(item.Summary), kSummaryChars)},
         {"downloads", item.Downloads},
         {"compat", item.Compat},
         {"sources", std::move(sources)}};
  if (!core::IsZero(item.Updated)) j["updated"] = day(item.Updated);
  core::PutOmitEmpty(j, "installed_key", item.Installed);
  return j;
}

}  // namespace

ToolResult search(Server& s, const core::Context& ctx, const core::Value& args) {
  Args a(args);
  const std::string query = a.String("query");
  const bool incompatible = a.Bool("include_incompatible");
  std::int64_t limit = a.Int("limit");
  if (a.Err()) return a.Err();
  if (core::TrimSpace(query).empty()) return core::Error::New("пустой запрос");
  if (limit <= 0) limit = kDefaultLimit;

  auto r = s.Manager().Search(ctx, query, incompatible);
  if (!r) return r.error();
  Json results = Json::array();
  for (const auto& item : r->Items) {
    if (static_cast<std::int64_t>(results.size()) >= limit) break;
    results.push_back(itemJSON(item));
  }
  Json j{{"results", std::move(results)}, {"total", r->Items.size()}};
  if (!r->Errors.empty()) j["errors"] = r->Errors;
  if (r->Hidden > 0) j["hidden_incompatible"] = r->Hidden;
  return j;
}

core::Result<Pick> pickFromPage(Server& s, const core::Context& ctx, const std::string& url) {
  // The address goes the way a program link carries it, so it is checked by the same rules.
  auto link = manager::ParseLink("quorvane://install?url=" + core::QueryEscape(url));
  if (!link) return link.error();
  auto resolved = s.Manager().Resolve(ctx, link->Source, link->ID, link->Slug);
  if (!resolved) return resolved.error();
  if (!resolved->Item) {
    if (!resolved->trouble.Error.empty()) return core::Error::New(resolved->trouble.Error);
    return core::Error::New("аддон по этому адресу не найден");
  }
  // The page's own site unless its author forbids programs the download; then the best other one.
  const source::Addon* chosen = nullptr;
  for (const auto& entry : resolved->Item->Sources) {
    if (entry.NoDownload) continue;
    if (!chosen) chosen = &entry;
    if (entry.Source == link->Source) {
      chosen = &entry;
      break;
    }
  }
  if (!chosen) {
    return core::Error::New(fmt::format("автор «{}» запретил программам скачивать аддон, а на других сайтах его нет",
                                        resolved->Item->Name));
  }
  return Pick{chosen->Source, chosen->ID};
}

}  // namespace quorvane::mcp
