// Grouping the folders of an AddOns folder into addons, and recognising installed addons in
// the records of the sites.
#include <utf8proc.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"
#include "manager/grouping.h"
#include "manager/links.h"
#include "manager/releases.h"
#include "platform/paths.h"
#include "wow/names.h"

namespace quorvane::manager {

namespace {

// Disjoint sets over folder indexes.
class unionFind {
 public:
  explicit unionFind(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }
  // Follows parents to the root, shortening the path as it goes. With the chain 3 -> 2 -> 1 -> 0,
  // find(3) points 3 at 1, steps to 1 and then to 0.
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];  // path halving
      i = parent_[i];
    }
    return i;
  }
  void unite(std::size_t a, std::size_t b) { parent_[find(a)] = find(b); }

 private:
  std::vector<std::size_t> parent_;
};

}  // namespace

// Only the id is folded: ("github", "Owner/Repo") gives "github:owner/repo". Inserts and lookups
// must both go through here or they miss each other.
std::string candidateKey(std::string_view site, std::string_view id) {
  return std::string(site) + ":" + core::ToLowerASCII(id);
}

void to_json(nlohmann::ordered_json& j, const Candidate& c) {
  j = nlohmann::ordered_json::object();
  j["source"] = c.Source;
  j["id"] = c.ID;
  j["name"] = c.Name;
  j["usable"] = c.Usable;
}

// Names the main folder only after sortMainFirst has run; before that the front is just the first
// folder added.
std::string group::key() const { return folders.empty() ? "" : wow::FolderKey(folders.front()->Name); }

std::vector<std::string> group::names() const {
  std::vector<std::string> out;
  for (const auto* f : folders) out.push_back(f->Name);
  return out;
}

std::string group::protectedReason() const {
  for (const auto* f : folders) {
    if (!f->Protected.empty()) return f->Protected;
  }
  return {};
}

// Walks the lower-cased text one code point at a time and copies those in the letter categories
// and the decimal digits, so "Foo-Bar 2!" gives "foobar2". Text with neither gives an empty key.
std::string nameKey(std::string_view text) {
  std::string lower = core::ToLowerUnicode(text);
  std::string out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(lower.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(lower.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // A byte that starts no valid sequence is skipped alone, so the text after it is still read
    // and the loop moves on.
    if (n <= 0) {
      ++p;
      --left;
      continue;
    }
    auto cat = utf8proc_category(cp);
    bool letter = cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT ||
                  cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_LO;
    if (letter || cat == UTF8PROC_CATEGORY_ND)
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    p += n;
    left -= n;
  }
  return out;
}

// Puts first the folder that the group's dependency lists name most often, then shorter names,
// then folder-key order. If Foo_Data and Foo_Options both depend on Foo, the counts are 2, 0, 0
// and the order is Foo, Foo_Data, Foo_Options.
void sortMainFirst(std::vector<const wow::Folder*>& folders) {
  std::map<std::string, int> named;
  for (const auto* f : folders) {
    for (const auto& d : f->TOC.Deps) ++named[wow::FolderKey(d)];
  }
  auto count = [&](const wow::Folder* f) {
    auto it = named.find(wow::FolderKey(f->Name));
    return it == named.end() ? 0 : it->second;
  };
  std::stable_sort(folders.begin(), folders.end(), [&](const wow::Folder* a, const wow::Folder* b) {
    int ca = count(a), cb = count(b);
    if (ca != cb) return ca > cb;
    if (a->Name.size() != b->Name.size()) return a->Name.size() < b->Name.size();
    return wow::FolderKey(a->Name) < wow::FolderKey(b->Name);
  });
}

// Reads the ids written in the TOC, then tries its website link for Wago or CurseForge. Name and
// Usable stay blank until finishCandidates fills them.
std::vector<Candidate> Grouping::tocCandidates(const wow::TOC& toc) const {
  std::vector<Candidate> out;
  const std::pair<const std::string*, const char*> fields[] = {
      {&toc.CurseID, "curseforge"}, {&toc.WagoID, "wago"},   {&toc.WoWIID, "wowi"},
      {&toc.TukuiID, "tukui"},      {&toc.GitHub, "github"},
  };
  for (const auto& [value, site] : fields) {
    std::string v(core::TrimSpace(*value));
    if (v.empty() || v == "0") continue;
    out.push_back({site, v, "", false});
  }
  if (toc.Website.empty()) return out;
  auto u = core::URL::Parse(toc.Website);
  if (!u) return out;
  std::string host = core::ToLowerASCII(u->Host);
  if (host.starts_with("www.")) host.erase(0, 4);
  // The slashes at both ends go first, so "/addons/foo/" splits into "addons" and "foo", and
  // segs[0] is the first real part.
  auto segs = core::Split(core::Trim(u->Path, "/"), "/");
  const auto& ep = core::GetEndpoints();
  // A link adds a candidate only when the TOC's own field for that site is empty.
  if (host == pageHost(ep.WagoWeb) && segs.size() >= 2 && segs[0] == "addons" && toc.WagoID.empty()) {
    std::string slug(core::TrimSpace(segs[1]));
    if (!slug.empty() && slug != "0") out.push_back({"wago", slug, "", false});
  } else if (host == pageHost(ep.CurseForgeWeb) && segs.size() >= 3 && segs[0] == "wow" && segs[1] == "addons" &&
             toc.CurseID.empty()) {
    std::string slug(core::TrimSpace(segs[2]));
    if (!slug.empty()) out.push_back({"curseforge", ProjectID::FromSlug(slug).text(), "", false});
  }
  return out;
}

// Drops empty and repeated candidates, looks for a GitHub repository if none is named, orders the
// rest by the view's site positions and fills in names and usability.
std::vector<Candidate> Grouping::finishCandidates(const core::Context& ctx, std::vector<Candidate> cands,
                                                  const wow::Install& install, const Sites::View& view) const {
  std::vector<Candidate> out;
  std::set<std::string> seen;
  for (auto& c : cands) {
    if (c.ID.empty() || !seen.insert(candidateKey(c.Source, c.ID)).second) continue;
    out.push_back(std::move(c));
  }
  bool has_github = std::any_of(out.begin(), out.end(), [](const Candidate& c) { return c.Source == "github"; });
  auto finder = has_github ? nullptr : sites_.as<source::SameFinder>("github");
  if (finder) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::string repo = finder->FindSame(ctx, out[i].Source, out[i].ID, install.Flavor);
      if (repo.empty()) continue;
      if (seen.insert(candidateKey("github", repo)).second) out.push_back({"github", repo, "", false});
      break;
    }
  }
  std::stable_sort(out.begin(), out.end(), [&](const Candidate& a, const Candidate& b) {
    return view.position(a.Source) < view.position(b.Source);
  });
  for (auto& c : out) {
    c.Name = sites_.name(c.Source);
    c.Usable = view.usable(c.Source);
  }
  return out;
}

// Groups come first from the install records, then from shared candidates, then from dependencies.
// Folders claimed by a record take no part in the later steps, and unclaimed protected folders
// each end in a group of their own.
core::Result<Grouping::Grouped> Grouping::groups(const core::Context& ctx, const wow::Install& install,
                                                 const Sites::View& view) {
  auto scanned = wow::Scan(install.AddOnsDir, install.Flavor);
  if (!scanned) return scanned.error();
  Grouped result;
  // Groups hold pointers into this vector, so it must not grow or be reordered after this point.
  // Moving a Grouped keeps them valid; a copy would still point into the original.
  result.folders = std::move(*scanned);
  const auto& folders = result.folders;
  const std::size_t n = folders.size();

  std::map<std::string, std::size_t> by_name;  // folder key -> index
  for (std::size_t i = 0; i < n; ++i) by_name.emplace(wow::FolderKey(folders[i].Name), i);

  // Folders claimed by the packages this program installed stay together.
  std::vector<bool> taken(n, false);
  config::InstallState state = store_->Install(install.AddOnsDir);
  std::vector<config::Package> stale;
  for (const auto& pkg : state.Packages) {
    group g;
    g.pkg = pkg;
    for (const auto& name : pkg.Folders) {
      auto it = by_name.find(wow::FolderKey(name));
      // Folders gone from disk are skipped, and one listed by two packages goes to the first.
      if (it == by_name.end() || taken[it->second]) continue;
      taken[it->second] = true;
      g.folders.push_back(&folders[it->second]);
    }
    // A package also lands here when earlier ones claimed all its folders; the check on disk below
    // then keeps its record.
    if (g.folders.empty()) {
      stale.push_back(pkg);
    } else {
      result.groups.push_back(std::move(g));
    }
  }
  if (!stale.empty()) {
    // Packages whose folders were all deleted by hand are forgotten; a failed write changes nothing else.
    // The folders are looked for again under the record's lock: an operation may have put them in
    // place (and written its record) since the scan above, and its record must stay.
    auto gone = [&](const config::Package& p) {
      return std::none_of(p.Folders.begin(), p.Folders.end(), [&](const std::string& f) {
        std::error_code ec;
        return std::filesystem::is_directory(platform::ChildFold(install.AddOnsDir, f), ec);
      });
    };
    (void)store_->UpdateInstall(install.AddOnsDir, [&](config::InstallState& s) {
      // Both tests are needed: a record goes only if it matched nothing in the scan and still has
      // no folder on disk now.
      std::erase_if(s.Packages, [&](const config::Package& p) {
        return gone(p) && std::any_of(stale.begin(), stale.end(),
                                      [&](const config::Package& x) { return x.Source == p.Source && x.ID == p.ID; });
      });
    });
  }

  unionFind uf(n);
  std::map<std::string, std::size_t> first_with;  // candidate key -> folder
  std::vector<std::vector<Candidate>> cands(n);
  std::vector<bool> unmatched(n, false);
  // The first folder with a candidate is remembered and later ones are united with it: if folders
  // 2 and 5 name the same id, 5 joins 2. Matches can chain, so folders with no candidate in common
  // may share a group.
  auto join = [&](std::size_t i, const Candidate& c) {
    auto [it, fresh] = first_with.emplace(candidateKey(c.Source, c.ID), i);
    if (!fresh) uf.unite(i, it->second);
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (taken[i] || !folders[i].Protected.empty()) continue;
    for (auto& c : tocCandidates(folders[i].TOC)) {
      cands[i].push_back(c);
      join(i, c);
    }
    unmatched[i] = cands[i].empty();
  }

  // Sites that know which project installs which folder name the rest, in one call per site.
  if (std::find(unmatched.begin(), unmatched.end(), true) != unmatched.end()) {
    std::vector<std::string> names;
    for (const auto& f : folders) names.push_back(f.Name);
    for (const auto& info : view.infos()) {
      if (!view.usable(info.ID)) continue;
      auto matcher = sites_.as<source::FolderMatcher>(info.ID);
      if (!matcher) continue;
      auto matched = matcher->MatchFolders(ctx, names, install.Flavor);
      if (!matched) continue;
      for (std::size_t i = 0; i < n; ++i) {
        // unmatched is not cleared after a hit, so a folder can gather candidates from several
        // sites.
        if (!unmatched[i]) continue;
        auto it = matched->find(folders[i].Name);
        if (it == matched->end()) continue;
        Candidate c{it->second.Source, it->second.ID, "", false};
        cands[i].push_back(c);
        join(i, c);
      }
    }
  }

  // A plugin folder joins the addon it depends on when its name begins with that addon's name.
  for (std::size_t i = 0; i < n; ++i) {
    if (taken[i] || !folders[i].Protected.empty() || !cands[i].empty()) continue;
    std::string self = wow::FolderKey(folders[i].Name);
    for (const auto& dep : folders[i].TOC.Deps) {
      std::string d = wow::FolderKey(dep);
      auto it = by_name.find(d);
      // The dependency must be another scanned folder that is neither claimed nor protected.
      // foo_options depending on foo joins it; bar depending on foo does not.
      if (it == by_name.end() || it->second == i || taken[it->second] || !folders[it->second].Protected.empty() ||
          !self.starts_with(d)) {
        continue;
      }
      uf.unite(i, it->second);
      break;
    }
  }

  std::map<std::size_t, std::size_t> group_of_root;  // root -> index in result.groups
  for (std::size_t i = 0; i < n; ++i) {
    if (taken[i]) continue;
    std::size_t root = uf.find(i);
    auto [it, fresh] = group_of_root.emplace(root, result.groups.size());
    if (fresh) result.groups.emplace_back();
    group& g = result.groups[it->second];
    g.folders.push_back(&folders[i]);
    g.cands.insert(g.cands.end(), cands[i].begin(), cands[i].end());
  }

  for (auto& g : result.groups) {
    // Must precede any use of key() or of the front folder as the main one.
    sortMainFirst(g.folders);
    if (g.pkg) {
      // Package groups took no part in the search above, so their candidates are read from the
      // TOCs here.
      g.cands.clear();
      for (const auto* f : g.folders) {
        auto c = tocCandidates(f->TOC);
        g.cands.insert(g.cands.end(), c.begin(), c.end());
      }
    }
    g.cands = finishCandidates(ctx, std::move(g.cands), install, view);
  }
  return result;
}

// A failed scan gives an empty index, so nothing is recognised as installed. When two addons share
// a key, the later group overwrites the earlier.
installedIndex Grouping::index(const core::Context& ctx, const wow::Install& install) {
  installedIndex idx;
  auto grouped = groups(ctx, install, sites_.view());
  if (!grouped) return idx;
  for (const auto& g : grouped->groups) {
    std::string k = g.key();
    // The package's own source is added separately because the candidates need not include it.
    if (g.pkg) idx.byID[candidateKey(g.pkg->Source, g.pkg->ID)] = k;
    for (const auto& c : g.cands) idx.byID[candidateKey(c.Source, c.ID)] = k;
    for (const auto* f : g.folders) idx.byFolder[wow::FolderKey(f->Name)] = k;
    idx.byName[nameKey(g.folders.front()->TOC.Title)] = k;
    idx.byName[nameKey(g.folders.front()->Name)] = k;
  }
  return idx;
}

// Tries the record's own id, then its ids on other sites, and last its folders, which must all be
// installed.
std::string installedIndex::match(const source::Addon& a) const {
  if (auto it = byID.find(candidateKey(a.Source, a.ID)); it != byID.end()) return it->second;
  for (const auto& [site, id] : a.SameAs) {
    if (auto it = byID.find(candidateKey(site, id)); it != byID.end()) return it->second;
  }
  // An empty list is kept out, since all_of would accept it and front() needs an element.
  if (!a.Folders.empty()) {
    bool all = std::all_of(a.Folders.begin(), a.Folders.end(),
                           [&](const std::string& f) { return byFolder.count(wow::FolderKey(f)) > 0; });
    if (all) return byFolder.at(wow::FolderKey(a.Folders.front()));
  }
  return {};
}

}  // namespace quorvane::manager
