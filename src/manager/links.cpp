/*
 * Turns a program link or an addon page address into a Link without asking any site. ParseLink
 * checks the scheme and action, then either hands the page in the url parameter to linkFromPage or
 * checks the source and id parameters itself. linkFromPage tries the CurseForge and WowAce rules,
 * then WoWInterface, then GitHub, and the first match wins. Hosts are compared with the configured
 * endpoints after both sides go through the same normalising.
 */
#include "manager/links.h"

#include <re2/re2.h>

#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"

namespace quorvane::manager {

namespace {

const RE2& project_number() {
  static const RE2 re("^[0-9]{1,9}$", RE2::Quiet);
  return re;
}
const RE2& repo_pattern() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9-]{0,38}/[A-Za-z0-9_.-]{1,100}$", RE2::Quiet);
  return re;
}
const RE2& wowi_download_path() {
  // The number must be followed by a dash, a dot or the end of the path, so
  // /downloads/info12345-Name.html gives 12345, while a ten-digit number gives no match instead of
  // its first nine digits.
  static const RE2 re("(?i)^/downloads/(?:info|download)([0-9]{1,9})(?:[-.]|$)", RE2::Quiet);
  return re;
}
const RE2& slug_pattern() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9_-]{0,127}$", RE2::Quiet);
  return re;
}

// Addresses typed by people often lack the scheme.
std::string with_scheme(std::string_view text) {
  std::string s(core::TrimSpace(text));
  if (s.find("://") == std::string::npos) s = "https://" + s;
  return s;
}

std::string strip_www(std::string host) {
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

// The host of one of the configured web addresses, normalised the way pageHost normalises.
std::string setting_host(const std::string& address) { return pageHost(address); }

}  // namespace

void to_json(nlohmann::ordered_json& j, const Link& l) {
  j = nlohmann::ordered_json::object();
  j["source"] = l.Source;
  core::PutOmitEmpty(j, "id", l.ID);
  core::PutOmitEmpty(j, "slug", l.Slug);
}

std::string pageHost(std::string_view address) {
  auto u = core::URL::Parse(with_scheme(address));
  if (!u) return {};
  return strip_www(core::ToLowerASCII(u->Hostname()));
}

std::string curseSlug(std::string_view text) {
  auto u = core::URL::Parse(with_scheme(text));
  if (!u) return {};
  std::string host = strip_www(core::ToLowerASCII(u->Hostname()));
  auto segs = core::Split(core::Trim(u->Path, "/"), "/");
  const auto& ep = core::GetEndpoints();
  std::string slug;
  if (host == setting_host(ep.WowAceWeb)) {
    if (segs.size() >= 2 && (segs[0] == "projects" || segs[0] == "addons")) slug = segs[1];
  } else if (std::string cf = setting_host(ep.CurseForgeWeb); host == cf || host == "legacy." + cf) {
    // /wow/addons/some-addon/files gives some-addon; segments after the slug are ignored, and a
    // path outside these layouts leaves the slug empty.
    if (segs.size() >= 3 && segs[0] == "wow" && segs[1] == "addons") slug = segs[2];
  }
  if (slug.empty() || !RE2::FullMatch(slug, slug_pattern())) return {};
  return core::ToLowerASCII(slug);
}

std::string wowiProject(std::string_view address) {
  if (pageHost(address) != setting_host(core::GetEndpoints().WoWIWeb)) return {};
  auto u = core::URL::Parse(with_scheme(address));
  if (!u) return {};
  if (core::EqualFoldASCII(u->Path, "/downloads/fileinfo.php") ||
      core::EqualFoldASCII(u->Path, "/downloads/landing.php")) {
    auto q = u->Params();
    // id is tried before fileid, and a value that is not one to nine digits is passed over rather
    // than ending the search.
    for (const char* key : {"id", "fileid"}) {
      std::string v = q.Get(key);
      if (RE2::FullMatch(v, project_number())) return v;
    }
  }
  std::string number;
  if (RE2::PartialMatch(u->Path, wowi_download_path(), &number)) return number;
  return {};
}

bool validRepo(std::string_view text) {
  if (!RE2::FullMatch(text, repo_pattern())) return false;
  std::string_view name = text.substr(text.find('/') + 1);
  // The pattern lets a name consist of dots alone, and . or .. would act as a step in a path built
  // from it.
  return name != "." && name != "..";
}

std::string githubPageRepo(std::string_view address) {
  auto u = core::URL::Parse(with_scheme(address));
  if (!u) return {};
  auto segs = core::Split(core::Trim(u->Path, "/"), "/");
  if (segs.size() < 2) return {};
  std::string name = segs[1];
  // A clone address works too: owner/tool.git gives owner/tool. A bare .git becomes empty here,
  // and validRepo then refuses it.
  if (name.size() >= 4 && name.ends_with(".git")) name.resize(name.size() - 4);
  return segs[0] + "/" + name;
}

core::Result<Link> linkFromPage(std::string_view address) {
  if (std::string slug = curseSlug(address); !slug.empty()) return Link{"curseforge", "", slug};
  if (std::string id = wowiProject(address); !id.empty()) return Link{"wowi", id, ""};
  if (pageHost(address) == setting_host(core::GetEndpoints().GitHubWeb)) {
    if (std::string repo = githubPageRepo(address); validRepo(repo)) return Link{"github", repo, ""};
  }
  return core::Error::New(
      "это не ссылка на аддон: подходят страницы аддонов на CurseForge, WowAce, WoWInterface и GitHub");
}

core::Result<Link> ParseLink(std::string_view text) {
  auto u = core::URL::Parse(core::TrimSpace(text));
  if (!u || u->Scheme != "quorvane") return core::Error::New("это не ссылка Quorvane");
  std::string action = core::ToLowerASCII(std::string(core::Trim(u->Host + u->Opaque + u->Path, "/")));
  if (action != "install") return core::Error::New("неизвестное действие ссылки " + core::Quote(action));
  auto q = u->Params();
  // A non-empty url parameter decides alone; source and id are then not read.
  if (std::string page = q.Get("url"); !page.empty()) return linkFromPage(page);
  std::string source = q.Get("source");
  std::string id(core::TrimSpace(q.Get("id")));
  if (source == "github") {
    if (!validRepo(id)) return core::Error::New("неверный репозиторий " + core::Quote(id));
  } else if (source == "curseforge" || source == "wowi") {
    if (!RE2::FullMatch(id, project_number())) return core::Error::New("неверный номер проекта " + core::Quote(id));
  } else {
    return core::Error::New("ссылка на неизвестный сайт " + core::Quote(source));
  }
  return Link{source, id, ""};
}

}  // namespace quorvane::manager
