// The common model of the addon sites: the records that carry addons, releases, categories and
// descriptions, the update channel, compatibility ranks, key status and key errors, the named
// errors the manager tests for, and the interfaces each site adapter implements as far as its
// site allows.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "source/header.h"

namespace quorvane::wow {
struct Flavor;
}

namespace quorvane::source {

using Json = nlohmann::ordered_json;
using Value = nlohmann::json;

// One project on one site.
struct Addon {
  std::string Source{};  // site id: "curseforge", "wago", "wowi", "tukui" or "github"
  std::string ID{};      // the project's id on that site; with Source it names the project
  std::string Name{};
  std::string Summary{};
  std::string Author{};  // several authors joined by ", "
  std::string URL{};
  std::string Thumb{};
  std::int64_t Downloads = 0;
  std::int64_t Stars = 0;
  std::int64_t Likes = 0;
  core::Time Updated = core::ZeroTime();
  std::string Version{};
  std::string Compat{};  // "yes", "unknown", "unlikely" or "no"
  std::string CompatNote{};
  std::vector<std::string> Folders{};
  std::map<std::string, std::string> SameAs{};  // site id -> project id on that site
  bool NoDownload = false;

  friend bool operator==(const Addon&, const Addon&) = default;
};

// One downloadable file chosen for a flavor and channel.
struct Release {
  std::string Source{};
  std::string ID{};
  std::string Name{};
  std::string URL{};
  std::string Version{};
  std::string FileID{};
  std::string FileName{};
  core::Time Date = core::ZeroTime();
  std::string Channel{};  // "stable", "beta" or "alpha"
  std::string Note{};
  bool Raw = false;  // a source snapshot of a repository, not a packaged release
  std::string Changelog{};
  // Never written as JSON:
  std::string DownloadURL{};
  source::Header Header{};  // sent with the download; only the site's own key headers, for its own hosts
  std::string MD5{};        // lower-case hex when the site publishes one

  friend bool operator==(const Release&, const Release&) = default;
};

struct Category {
  std::string ID{};
  std::string Name{};
  std::string Parent{};
  std::string Icon{};
  std::int64_t Count = 0;
  std::vector<std::string> Sites{};

  friend bool operator==(const Category&, const Category&) = default;
};

struct Shot {
  std::string Thumb{};
  std::string URL{};
  std::string Title{};

  friend bool operator==(const Shot&, const Shot&) = default;
};

// The long description of a project.
struct Details {
  std::string Description{};  // plain text
  std::vector<Shot> Screenshots{};

  friend bool operator==(const Details&, const Details&) = default;
};

// The manager's request for one catalogue page (40 addons); never written as JSON.
struct BrowseQuery {
  std::string Sort{};
  std::string Category{};
  int Page = 0;
  bool All = false;
};

// A higher channel admits the lower ones: beta accepts stable and beta files.
// Values outside the three named ones read as stable.
enum class Channel : int { Stable = 0, Beta = 1, Alpha = 2 };
std::string_view String(Channel c);
Channel ParseChannel(std::string_view text);

// Rank of a compatibility verdict, lower is better: "yes" 0, "unknown" 1, "unlikely" 2, else 3.
int CompatRank(std::string_view compat);

// The answer of a key check, shown in the settings.
struct KeyStatus {
  std::string Level{};  // "none", "ok", "bad", "partial" or "unknown"
  std::string Message{};

  friend bool operator==(const KeyStatus&, const KeyStatus&) = default;
};

// An error caused by a missing, refused or limited key. Carried as the payload of a core::Error
// whose text is Msg; make one with KeyErr.
struct KeyError {
  std::string Msg{};
  std::string Brief{};  // short form for lists; may be empty
  bool Partial = false;
};
core::Error KeyErr(KeyError e, const core::Error& cause = {});
// The Brief of a KeyError found along the chain when it is non-empty, else the error's text.
std::string Short(const core::Error& err);
bool IsKeyError(const core::Error& err);

// Named outcomes of the site layer, tested by identity after unwrapping.
inline const core::Sentinel ErrNeedKey{"нужен API-ключ"};
inline const core::Sentinel ErrNotFound{"аддон не найден на сайте"};
inline const core::Sentinel ErrNoFile{"нет файла для этой версии игры"};
inline const core::Sentinel ErrNoDownload{"автор запретил скачивание сторонними программами"};
inline const core::Sentinel ErrNotApproved{"новый файл ещё не одобрен модераторами сайта, скачать его пока нельзя"};

void to_json(Json& j, const Addon& a);
void from_json(const Value& j, Addon& a);
void to_json(Json& j, const Release& r);
void from_json(const Value& j, Release& r);
void to_json(Json& j, const Category& c);
void from_json(const Value& j, Category& c);
void to_json(Json& j, const Shot& s);
void from_json(const Value& j, Shot& s);
void to_json(Json& j, const Details& d);
void from_json(const Value& j, Details& d);
void to_json(Json& j, const KeyStatus& k);
void from_json(const Value& j, KeyStatus& k);

// ---- The site interfaces. Every operation takes the request's context first. ----

// What Latest gives: a release, an error, or both when the release describes a file that
// cannot be downloaded (the error says why).
struct LatestResult {
  Release release{};
  core::Error err{};
};

struct BrowsePage {
  std::vector<Addon> Addons{};
  bool More = false;  // a further page exists
};

struct BatchResult {
  std::map<std::string, Release> Releases{};  // by project id
  std::map<std::string, core::Error> Errors{};
};

class Source {
 public:
  virtual ~Source() = default;
  virtual std::string ID() const = 0;
  virtual std::string Name() const = 0;
  // Whether the site can be asked now; when not, the Russian reason.
  virtual std::pair<bool, std::string> Ready() const = 0;
  virtual core::Result<std::vector<Addon>> Search(const core::Context& ctx, const std::string& query,
                                                  const wow::Flavor& flavor) = 0;
  virtual LatestResult Latest(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor,
                              Channel channel) = 0;
};

class Describer {
 public:
  virtual ~Describer() = default;
  virtual core::Result<source::Details> Details(const core::Context& ctx, const std::string& id) = 0;
};

class FolderMatcher {
 public:
  virtual ~FolderMatcher() = default;
  // The projects known to install the given folders, by folder name.
  virtual core::Result<std::map<std::string, Addon>> MatchFolders(const core::Context& ctx,
                                                                  const std::vector<std::string>& folders,
                                                                  const wow::Flavor& flavor) = 0;
};

class BatchSource {
 public:
  virtual ~BatchSource() = default;
  virtual BatchResult LatestBatch(const core::Context& ctx, const std::vector<std::string>& ids,
                                  const wow::Flavor& flavor, Channel channel) = 0;
};

class KeyChecker {
 public:
  virtual ~KeyChecker() = default;
  virtual KeyStatus CheckKey(const core::Context& ctx) = 0;
};

// A site whose pages name projects by slug (CurseForge): the project id of a slug.
class SlugResolver {
 public:
  virtual ~SlugResolver() = default;
  virtual core::Result<std::string> ResolveSlug(const core::Context& ctx, const std::string& slug) = 0;
};

// A site that can show one project by its id without a search (CurseForge, WoWInterface): the
// project as search shows it; ErrNotFound when the site has no such project for this game.
class ProjectLookup {
 public:
  virtual ~ProjectLookup() = default;
  virtual core::Result<Addon> Lookup(const core::Context& ctx, const std::string& id, const wow::Flavor& flavor) = 0;
};

// A site that knows where other sites' projects live too (GitHub through its catalogue): the
// repository that carries the same addon as the given project of another site, or empty.
class SameFinder {
 public:
  virtual ~SameFinder() = default;
  virtual std::string FindSame(const core::Context& ctx, const std::string& site, const std::string& id,
                               const wow::Flavor& flavor) = 0;
};

class Browser {
 public:
  virtual ~Browser() = default;
  virtual core::Result<BrowsePage> Browse(const core::Context& ctx, const BrowseQuery& query,
                                          const wow::Flavor& flavor) = 0;
  virtual core::Result<std::vector<Category>> Categories(const core::Context& ctx, const wow::Flavor& flavor) = 0;
  // The sort names the site offers; the first is the default.
  virtual std::vector<std::string> Sorts() const = 0;
};

}  // namespace quorvane::source
