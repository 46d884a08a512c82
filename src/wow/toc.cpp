/*
 * Turns the .toc files of one addon folder into a single record for a flavor. PickTOC drives the
 * work: it matches each file name to the folder through TOCFor and SplitTOCName, fetches text
 * through the caller's reader, and has ParseTOC build a record from the header lines. A flavored
 * file wins over the plain one, which then only fills gaps through mergeTOC. The only lasting
 * state is the pair of compiled patterns, built on first use.
 */
#include "wow/toc.h"
#include "wow/names.h"

#include <re2/re2.h>

#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "wow/parse.h"

namespace quorvane::wow {

namespace {

const RE2& textureEscapes() {
  // Excluding "|" from the body stops a match from running past the next bar, so an unclosed
  // escape cannot swallow a later one.
  static const RE2 re(R"((?i)\|T[^|]*\|t|\|A[^|]*\|a)", RE2::Quiet);
  return re;
}

const RE2& colourEscapes() {
  // Only the codes go and the coloured text stays: "|cff00ff00Foo|r" becomes "Foo". The "|cn" form
  // has no fixed length and runs to its colon.
  static const RE2 re(R"((?i)\|c[0-9a-f]{8}|\|cn[^:|]*:|\|r)", RE2::Quiet);
  return re;
}

bool isRepoChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

std::string lowerKey(std::string_view key) {
  for (char c : key) {
    if (static_cast<unsigned char>(c) >= 0x80) return core::ToLowerUnicode(key);
  }
  return core::ToLowerASCII(key);
}

// Calls fn for each part of s split at ",".
template <typename Fn>
void eachPart(std::string_view s, Fn fn) {
  // Empty parts are passed on too: "a,,b" gives three calls and an empty text one, so callers must
  // filter.
  for (;;) {
    std::size_t comma = s.find(',');
    fn(core::TrimSpace(s.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    s.remove_prefix(comma + 1);
  }
}

}  // namespace

bool TOC::SupportsFlavor(const Flavor& f) const {
  for (auto n : Interfaces) {
    if (f.SupportsInterface(n)) return true;
  }
  return false;
}

void to_json(nlohmann::ordered_json& j, const TOC& t) {
  using Json = nlohmann::ordered_json;
  j = Json::object();
  j["file"] = t.File;
  j["title"] = t.Title;
  j["version"] = t.Version;
  j["author"] = t.Author;
  j["notes"] = t.Notes;
  // An empty list is written as null, not as [], and the key is present either way.
  j["interfaces"] = t.Interfaces.empty() ? Json(nullptr) : Json(t.Interfaces);
  j["deps"] = t.Deps.empty() ? Json(nullptr) : Json(t.Deps);
  core::PutOmitEmpty(j, "curseId", t.CurseID);
  core::PutOmitEmpty(j, "wagoId", t.WagoID);
  core::PutOmitEmpty(j, "wowiId", t.WoWIID);
  core::PutOmitEmpty(j, "tukuiId", t.TukuiID);
  core::PutOmitEmpty(j, "github", t.GitHub);
  core::PutOmitEmpty(j, "website", t.Website);
}

std::string StripEscapes(std::string_view s) {
  std::string out(s);
  // Every escape starts with "|": most values have none and skip the patterns.
  if (out.find('|') != std::string::npos) {
    RE2::GlobalReplace(&out, textureEscapes(), "");
    RE2::GlobalReplace(&out, colourEscapes(), "");
    core::ReplaceAll(out, "||", "|");
  }
  // Trimming comes last because a removed icon can leave a blank in front: "|Tx:16|t Foo" is "
  // Foo" until here.
  return std::string(core::TrimSpace(out));
}

std::string GitHubRepo(std::string_view s) {
  const std::string host = core::Endpoints::HostOf(core::GetEndpoints().GitHubWeb);
  // Without a host every position would match. A text no longer than the host has no room for a
  // separator and names.
  if (host.empty() || s.size() <= host.size()) return {};
  // Leftmost match: the first occurrence of the host that is followed by a full owner/repo.
  for (std::size_t at = 0; at + host.size() < s.size(); ++at) {
    if (!core::EqualFoldASCII(s.substr(at, host.size()), host)) continue;
    std::size_t p = at + host.size();
    if (s[p] != '/' && s[p] != ':') continue;
    std::size_t owner_start = ++p;
    while (p < s.size() && isRepoChar(s[p])) ++p;
    std::size_t owner_end = p;
    if (owner_end == owner_start || p >= s.size() || s[p] != '/') continue;
    std::size_t repo_start = ++p;
    while (p < s.size() && isRepoChar(s[p])) ++p;
    if (p == repo_start) continue;
    std::string_view owner = s.substr(owner_start, owner_end - owner_start);
    std::string_view repo = s.substr(repo_start, p - repo_start);
    // A clone address names the repository with ".git"; a name that is nothing but ".git" stays.
    if (repo.size() > 4 && repo.ends_with(".git")) repo.remove_suffix(4);
    return core::ToLowerASCII(owner) + "/" + core::ToLowerASCII(repo);
  }
  return {};
}

TOC ParseTOC(std::string_view data) {
  TOC t;
  // A UTF-8 byte order mark would otherwise keep the first line from starting with "##".
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  while (!data.empty()) {
    std::size_t nl = data.find('\n');
    std::string_view line = core::TrimSpace(data.substr(0, nl));
    data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
    if (!line.starts_with("##")) continue;
    // Further "#" signs and blanks before the key are skipped. A line made only of these becomes
    // empty and drops out at the colon check.
    std::size_t key_start = line.find_first_not_of("# \t");
    line.remove_prefix(key_start == std::string_view::npos ? line.size() : key_start);
    std::size_t colon = line.find(':');
    // Only the first colon separates key from value, so a web address in the value keeps its own.
    if (colon == std::string_view::npos) continue;
    std::string key = lowerKey(core::TrimSpace(line.substr(0, colon)));
    std::string_view value = core::TrimSpace(line.substr(colon + 1));
    // A blank value never erases an earlier one. For repeated keys the last accepted text wins,
    // while interfaces and dependencies add up over all their lines.
    if (value.empty()) continue;

    if (key == "title") {
      t.Title = StripEscapes(value);
    } else if (key == "notes") {
      t.Notes = StripEscapes(value);
    } else if (key == "author") {
      t.Author = StripEscapes(value);
    } else if (key == "version") {
      if (value.find("@project-") == std::string_view::npos) t.Version = StripEscapes(value);
    } else if (key == "interface") {
      eachPart(value, [&](std::string_view part) {
        // A part that is no number is dropped alone: "110005, x, 11507" still gives two
        // interfaces.
        if (auto n = detail::parseDecimal(part)) t.Interfaces.push_back(*n);
      });
    } else if (key == "dependencies" || key == "requireddeps" || key == "dependency" || key == "requireddep") {
      eachPart(value, [&](std::string_view part) {
        if (!part.empty()) t.Deps.emplace_back(part);
      });
    } else if (key == "x-curse-project-id") {
      t.CurseID = value;
    } else if (key == "x-wago-id") {
      t.WagoID = value;
    } else if (key == "x-wowi-id") {
      t.WoWIID = value;
    } else if (key == "x-tukui-projectid") {
      t.TukuiID = value;
    } else if (key == "x-github" || key == "x-github-url" || key == "x-repository") {
      // A value without a recognisable repository leaves the one found before in place.
      if (std::string repo = GitHubRepo(value); !repo.empty()) t.GitHub = std::move(repo);
    } else if (key == "x-website" || key == "x-url" || key == "x-source") {
      t.Website = value;
      // The website is only a fallback for the repository: it never replaces one already found,
      // but a later "x-github" line may replace what it gave.
      if (t.GitHub.empty()) t.GitHub = GitHubRepo(value);
    }
  }
  return t;
}

namespace detail {

bool isFlavorSuffix(std::string_view suffix) {
  // A suffix must stand here to be split off at all. One listed only in a flavor's TOCSuffixes
  // would stay part of the base name, and TOCFor would not match the file to its folder.
  static constexpr std::string_view kSuffixes[] = {"Mainline", "Classic", "Vanilla", "BCC",     "TBC",     "Wrath",
                                                   "WOTLKC",   "Cata",    "Mists",   "Camelot", "Forever", "Titan"};
  for (auto s : kSuffixes) {
    if (core::EqualFoldASCII(s, suffix)) return true;
  }
  return false;
}

void mergeTOC(TOC& flavored, const TOC& plain) {
  // A new text field of TOC has to be added to this list, or a flavored file that lacks it will
  // not inherit it.
  for (auto field : {&TOC::Title, &TOC::Version, &TOC::Author, &TOC::Notes, &TOC::CurseID, &TOC::WagoID, &TOC::WoWIID,
                     &TOC::TukuiID, &TOC::GitHub, &TOC::Website}) {
    if ((flavored.*field).empty()) flavored.*field = plain.*field;
  }
  // Dependencies are inherited as a whole or not at all; the two lists are never mixed.
  if (flavored.Deps.empty()) flavored.Deps = plain.Deps;
}

}  // namespace detail

TOCName SplitTOCName(std::string_view name) {
  if (name.size() < 5 || !core::HasSuffixFoldASCII(name, ".toc")) return {};
  std::string_view stem = name.substr(0, name.size() - 4);
  std::size_t sep = stem.find_last_of("-_");
  // The last separator counts, so "My_Addon-Classic.toc" splits into "My_Addon" and "Classic". The
  // base must not be empty: "_Classic.toc" remains a plain name.
  if (sep != std::string_view::npos && sep >= 1 && detail::isFlavorSuffix(stem.substr(sep + 1))) {
    return {.base = std::string(stem.substr(0, sep)), .suffix = std::string(stem.substr(sep + 1)), .ok = true};
  }
  return {.base = std::string(stem), .suffix = {}, .ok = true};
}

TOCMatch TOCFor(std::string_view folder, std::string_view file) {
  TOCName n = SplitTOCName(file);
  if (!n.ok) return {};
  // The whole stem is tried first, so in a folder that is itself called "Foo_Classic",
  // "Foo_Classic.toc" is the plain file.
  if (SameFolderName(file.substr(0, file.size() - 4), folder)) return {.suffix = {}, .ok = true};
  if (!n.suffix.empty() && SameFolderName(n.base, folder)) return {.suffix = n.suffix, .ok = true};
  return {};
}

PickedTOC PickTOC(std::string_view folder, const std::vector<std::string>& names, const TOCReader& read,
                  const Flavor& f) {
  // Both pointers refer to elements of names, so nothing is copied during the search.
  const std::string* flavored = nullptr;
  const std::string* plain = nullptr;
  for (const auto& name : names) {
    TOCMatch m = TOCFor(folder, name);
    if (!m.ok) continue;
    if (m.suffix.empty()) {
      plain = &name;
    } else if (!flavored && f.HasSuffix(m.suffix)) {
      flavored = &name;
    }
  }
  if (flavored) {
    // If the flavored file cannot be read, control falls through to the plain file as if the
    // flavored one were absent.
    if (auto data = read(*flavored)) {
      TOC t = ParseTOC(*data);
      t.File = *flavored;
      if (plain) {
        if (auto pdata = read(*plain)) detail::mergeTOC(t, ParseTOC(*pdata));
      }
      // The suffix alone decides here; the interface numbers in the file are not consulted.
      return {.toc = std::move(t), .compatible = true};
    }
  }
  if (plain) {
    if (auto data = read(*plain)) {
      TOC t = ParseTOC(*data);
      t.File = *plain;
      // Worked out before t is moved into the result, while its interface list is still there.
      bool ok = t.SupportsFlavor(f);
      return {.toc = std::move(t), .compatible = ok};
    }
  }
  return {};
}

}  // namespace quorvane::wow
