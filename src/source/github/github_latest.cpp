// The latest release of a repository for a flavor and channel.
#include <algorithm>

#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"
#include "source/github/catalogue.h"
#include "source/github/github.h"
#include "source/github/records.h"
#include "source/text.h"
#include "wow/flavor.h"

namespace quorvane::source {

namespace {

constexpr std::size_t kChangelogLimit = 20000;
// release.json answers kept in memory; the whole memory is dropped when it grows past this.
constexpr std::size_t kMetaLimit = 2000;

std::string apiAddress(std::string_view path) { return core::GetEndpoints().GitHubAPI + std::string(path); }

// A case-sensitive substring test: callers lower-case the text first. An empty word list matches
// nothing.
bool hasAnyWord(std::string_view text, const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return text.find(w) != text.npos; });
}

// Accepts lower-case digits only, and an empty string passes, so the caller checks the length
// itself.
bool isHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Gives null when the file cannot be fetched. Failures are not remembered, so a later call tries
// again; an asset with id 0 is read afresh each time.
std::shared_ptr<const ghReleaseJSON> GitHub::releaseJSON(const core::Context& ctx, std::int64_t asset_id,
                                                         const std::string& address) {
  const std::string key = std::to_string(asset_id) + " " + address;
  if (asset_id != 0) {
    std::lock_guard lock(metaMu_);
    if (auto it = meta_.find(key); it != meta_.end()) return it->second;
  }
  // A file on a release page: no GitHub headers, and only over https.
  if (!core::HasPrefixFoldASCII(address, "https://")) return nullptr;
  core::Value answer;
  if (core::Error err = client_.GetJSON(ctx, address, {}, answer)) return nullptr;
  auto meta = std::make_shared<const ghReleaseJSON>(readReleaseJSON(answer));
  if (asset_id != 0) {
    std::lock_guard lock(metaMu_);
    // Clearing costs no more than reading files again, and metadata already handed out lives on
    // through its shared pointers.
    if (meta_.size() >= kMetaLimit) meta_.clear();
    // The lock was not held during the request, so another caller may have stored the same key
    // meanwhile; emplace then keeps the earlier entry.
    meta_.emplace(key, meta);
  }
  return meta;
}

// Tries release.json, then a lone zip, then names with the flavor's words, then names free of
// other flavors' words. The result points into rel.Assets, so rel must outlive it.
GitHub::picked GitHub::pickAsset(const core::Context& ctx, const ghRelease& rel, const wow::Flavor& flavor) {
  const ghAsset* metadata = nullptr;
  std::vector<const ghAsset*> candidates;
  for (const ghAsset& a : rel.Assets) {
    // Skips assets whose upload has not finished; an absent state is accepted.
    if (!a.State.empty() && a.State != "uploaded") continue;
    if (core::EqualFoldASCII(a.Name, "release.json")) {
      metadata = &a;
      continue;
    }
    const std::string lower = core::ToLowerASCII(a.Name);
    // A file without an address cannot be downloaded; it is no candidate.
    if (lower.ends_with(".zip") && lower.find("nolib") == std::string::npos && !a.DownloadURL.empty()) {
      candidates.push_back(&a);
    }
  }
  // Left undecided, unlike the returns below: with no usable zip, Latest may turn to the tag's
  // sources, provided the release has no assets at all.
  if (candidates.empty()) return {};

  if (metadata) {
    auto meta = releaseJSON(ctx, metadata->ID, metadata->DownloadURL);
    // An unreadable release.json falls through to the file names, but a cancelled call must stop
    // here, or a guess by name would pass for an answer.
    if (!meta && ctx.Done()) return {.err = ctx.Err()};
    if (meta && !meta->Releases.empty()) {
      for (const ghReleaseJSON::File& f : meta->Releases) {
        if (f.NoLib) continue;
        for (const std::string& fl : f.Flavors) {
          if (fl != flavor.ReleaseJSON) continue;
          for (const ghAsset* c : candidates) {
            // The name must match exactly, case included. A listed file that is not among the
            // candidates is passed over and the search goes on.
            if (c->Name == f.Name) return {.asset = c, .decided = true};
          }
        }
      }
      return {.decided = true};  // the metadata rules the other files out
    }
  }

  // A lone zip is taken whatever its name says.
  if (candidates.size() == 1) return {.asset = candidates.front(), .decided = true};
  // Given "Addon-bcc.zip" and "Addon.zip", a flavor with the hint "bcc" takes the first here. A
  // flavor with no matching hint, for which "bcc" is another's word, takes "Addon.zip" in the next
  // loop.
  for (const ghAsset* c : candidates) {
    if (hasAnyWord(core::ToLowerASCII(c->Name), flavor.Hints)) return {.asset = c, .decided = true};
  }
  const std::vector<std::string> others = flavor.OtherHints();
  for (const ghAsset* c : candidates) {
    if (!hasAnyWord(core::ToLowerASCII(c->Name), others)) return {.asset = c, .decided = true};
  }
  return {.decided = true};
}

bool GitHub::vouched(const core::Context& ctx, const std::string& id, const std::string& address, core::Value& answer) {
  // With a token an unchanged answer costs nothing against the limit: always ask.
  if (!token().empty()) return false;
  core::Value kept;
  // Must be the same address that Latest passes to GetJSONETag, or the kept answer would not be
  // found.
  if (!client_.StoredJSON(address, kept) || !kept.is_array()) return false;
  auto cat = loadCatalogue(ctx);
  const ghCatalogueRow* row = cat ? cat->find(id) : nullptr;
  if (!row || core::IsZero(row->Updated) || core::IsZero(row->Seen)) return false;
  // A catalogue that has not looked at the repository lately says nothing of its releases now.
  if (clock_.Now() - row->Seen > kCatalogueVouches) return false;
  // Prereleases count as well, since the kept list serves all channels; drafts do not.
  core::Time newest = core::ZeroTime();
  for (const ghRelease& r : readReleases(kept)) {
    if (!r.Draft && r.Published > newest) newest = r.Published;
  }
  // Equal times vouch for the kept answer. If the catalogue says 10 May, a newest kept release of
  // 10 May is enough, while one of 2 May means GitHub must be asked.
  if (core::IsZero(newest) || newest < row->Updated) return false;
  // The caller's value is touched only on success, so after a false return it is still empty for
  // the real request.
  answer = std::move(kept);
  return true;
}

LatestResult GitHub::Latest(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor,
                            Channel channel) {
  // The id is pasted into API and page addresses below, so it is checked before anything else.
  if (!validRepoID(id)) return {.err = core::Error::New("неверный адрес репозитория: " + core::Quote(id))};
  const std::string page = core::GetEndpoints().GitHubWeb + "/" + id;
  const std::string repo_name = id.substr(id.find('/') + 1);

  core::Value answer;
  const std::string address = apiAddress("/repos/" + id + "/releases?per_page=10");
  if (!vouched(ctx, id, address, answer)) {
    if (core::Error err = client_.GetJSONETag(ctx, address, headers(), answer)) {
      if (IsStatus(err, {404})) return {.err = core::Error::Of(ErrNotFound)};
      return {.err = wrap(err)};
    }
  }
  if (!answer.is_array()) {
    return {.err =
                core::Error::New(core::Endpoints::HostOf(core::GetEndpoints().GitHubAPI) +
                                 " вернул непонятный ответ: вместо списка релизов " + std::string(answer.type_name()))};
  }
  std::vector<ghRelease> releases = readReleases(answer);
  // Drafts go before the emptiness test, so a repository with nothing but drafts is served from
  // its branch.
  std::erase_if(releases, [](const ghRelease& r) { return r.Draft; });
  if (releases.empty()) return branchSnapshot(ctx, id, page);

  // First the releases the channel admits; for the stable channel, then the prereleases.
  const bool stable = channel != Channel::Beta && channel != Channel::Alpha;
  // With a beta listed before v1, the stable channel skips the beta in pass 0 and takes v1; beta
  // and alpha make one pass that admits both kinds and take the beta if it has a file.
  for (int pass = 0; pass < (stable ? 2 : 1); ++pass) {
    for (const ghRelease& rel : releases) {
      if (stable && rel.Prerelease != (pass == 1)) continue;
      picked p = pickAsset(ctx, rel, flavor);
      if (p.err) return {.err = p.err};
      Release r;
      r.Source = "github";
      r.ID = id;
      r.Name = repo_name;
      r.URL = page;
      r.Version = rel.Tag;
      r.Date = rel.Published;
      r.Channel = rel.Prerelease ? "beta" : "stable";
      r.Changelog = truncate(rel.Body, kChangelogLimit);
      if (p.asset) {
        r.FileID = std::to_string(p.asset->ID);
        r.FileName = p.asset->Name;
        r.DownloadURL = p.asset->DownloadURL;
      } else if (!p.decided && rel.Assets.empty() && !rel.Tag.empty()) {
        // The prefix keeps tag ids apart from the plain numbers used for uploaded assets.
        r.FileID = "tag:" + rel.Tag;
        r.FileName = repo_name + "-" + rel.Tag + ".zip";
        r.Note = "в релизе нет архива, берутся исходники тега";
        r.Raw = true;
        // The refs/tags part makes the address mean the tag even if a branch has the same name.
        r.DownloadURL = page + "/archive/refs/tags/" + core::PathEscape(rel.Tag) + ".zip";
      } else {
        // This release has files but none that fits, or no tag to fall back on, so the next one in
        // the list is tried.
        continue;
      }
      // Reached only after no full release offered a usable file.
      if (pass == 1) r.Note = "для этой версии игры есть только предварительный релиз";
      return {.release = std::move(r)};
    }
  }
  return {.err = core::Error::Of(ErrNoFile)};
}

// A repository without releases: its default branch's latest commit as a source snapshot.
LatestResult GitHub::branchSnapshot(const core::Context& ctx, const std::string& id, const std::string& page) {
  // Two requests are needed: the repository names its default branch, and the branch then gives
  // the commit.
  core::Value repo_answer;
  if (core::Error err = client_.GetJSONETag(ctx, apiAddress("/repos/" + id), headers(), repo_answer)) {
    if (IsStatus(err, {404})) return {.err = core::Error::Of(ErrNotFound)};
    return {.err = wrap(err)};
  }
  ghRepo repo = readRepo(repo_answer);
  if (repo.DefaultBranch.empty()) return {.err = core::Error::Of(ErrNoFile)};
  if (repo.Name.empty()) repo.Name = id.substr(id.find('/') + 1);

  core::Value commit;
  if (core::Error err = client_.GetJSONETag(
          ctx, apiAddress("/repos/" + id + "/commits/" + core::PathEscape(repo.DefaultBranch)), headers(), commit)) {
    return {.err = wrap(err)};
  }
  // The hash names the archive and its address: only a real one will do.
  const std::string sha = core::GetString(commit, "sha");
  // At least seven characters are needed for the short form cut below.
  if (sha.size() <= 6 || !isHex(sha)) return {.err = core::Error::Of(ErrNoFile)};
  const std::string short_sha = sha.substr(0, 7);
  core::Time date = core::ZeroTime();
  if (const core::Value* c = core::Find(commit, "commit")) {
    // The date stays zero when the answer has no committer.
    if (const core::Value* committer = core::Find(*c, "committer")) date = core::GetTime(*committer, "date");
  }

  Release r;
  r.Source = "github";
  r.ID = id;
  r.Name = repo.Name;
  r.URL = page;
  // A hash starting "3f9c2ab" on branch main gives the version "main@3f9c2ab".
  r.Version = repo.DefaultBranch + "@" + short_sha;
  // The full hash changes with each new commit, so the file id does too.
  r.FileID = sha;
  r.FileName = repo.Name + "-" + short_sha + ".zip";
  r.Date = date;
  // A snapshot is labelled alpha whichever channel was asked for.
  r.Channel = "alpha";
  r.Note = "у репозитория нет релизов, берётся ветка " + repo.DefaultBranch;
  r.Raw = true;
  // Addressing the commit instead of the branch keeps the download matched to the version above if
  // the branch moves on meanwhile.
  r.DownloadURL = page + "/archive/" + sha + ".zip";
  return {.release = std::move(r)};
}

}  // namespace quorvane::source
