// CurseForge's answers, read into plain records, and the rules that turn those records into the
// site model: which file a flavor and channel get, the version shown for a file name, and the
// addon and release records. Everything here is pure; the adapter does the asking.
//
// Internal to the adapter; its tests and fuzz target use it too.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "source/header.h"
#include "source/source.h"

namespace quorvane::wow {
struct Flavor;
}

namespace quorvane::source {

// One entry of a project's latest-file index: the newest file of one release type for one
// edition of the game.
struct cfIndex {
  std::int64_t fileId = 0;
  std::string filename{};
  std::int64_t releaseType = 0;
  std::optional<std::int64_t> gameVersionTypeId{};  // null in the answer: no edition
};

struct cfFile {
  std::int64_t id = 0;
  std::int64_t modId = 0;
  std::string displayName{};
  std::string fileName{};
  std::int64_t releaseType = 0;
  core::Time fileDate = core::ZeroTime();
  std::string downloadUrl{};  // empty when the author forbids downloads by programs
  bool exposeAsAlternative = false;
  std::vector<std::int64_t> gameVersionTypeIds{};  // of "sortableGameVersions"; nulls left out
};

struct cfShot {
  std::string title{};
  std::string thumbnailUrl{};
  std::string url{};
};

struct cfMod {
  std::int64_t id = 0;
  std::int64_t gameId = 0;  // 0 when the answer does not say
  std::string name{};
  std::string slug{};
  std::string summary{};
  std::string websiteUrl{};
  std::int64_t downloadCount = 0;
  std::int64_t thumbsUpCount = 0;
  std::vector<cfShot> screenshots{};
  std::optional<std::string> logoThumb{};  // set when the project has a logo
  std::string author{};                    // the first author's name
  core::Time dateModified = core::ZeroTime();
  std::optional<bool> allowModDistribution{};
  std::vector<cfFile> latestFiles{};
  std::vector<cfIndex> latestFilesIndexes{};
};

struct cfCategory {
  std::int64_t id = 0;
  std::string name{};
  std::string iconUrl{};
  std::int64_t parentCategoryId = 0;
  bool isClass = false;
};

// One page of a search.
struct cfPage {
  std::vector<cfMod> mods{};
  std::size_t returned = 0;     // entries the answer held, usable or not
  std::int64_t totalCount = 0;  // of the whole search, as the site counts it
};

// Readers of whole answers ({"data": ...}). An answer of another shape is an error naming what
// was expected; members of the wrong type read as empty; list entries that are not objects or
// carry no id are left out. A single project or file without an id is an error.
core::Result<cfMod> decodeMod(const nlohmann::json& answer);
core::Result<std::vector<cfMod>> decodeMods(const nlohmann::json& answer);
core::Result<cfPage> decodeSearch(const nlohmann::json& answer);
core::Result<cfFile> decodeFile(const nlohmann::json& answer);
core::Result<std::vector<cfFile>> decodeFiles(const nlohmann::json& answer);
core::Result<std::vector<cfCategory>> decodeCategories(const nlohmann::json& answer);
core::Result<std::string> decodeDescription(const nlohmann::json& answer);

// Release types 1, 2 and 3 are stable, beta and alpha; any other value counts as stable.
Channel cfChannel(std::int64_t releaseType);

// The index a flavor and channel get: of the project's indexes for the flavor's edition, those of
// the channel or a lower one (all of them when none is), the one with the highest file id.
std::optional<cfIndex> pickIndex(Channel channel, const cfMod& mod, const wow::Flavor& flavor);

// Whether a file names the flavor's edition among its game versions.
bool supports(const cfFile& file, const wow::Flavor& flavor);

// The version a file name or display name shows: without ".zip", and without the project's name
// or slug in front when one is followed by "-", "_" or " " ("MyAddon-2.3.1.zip" -> "2.3.1").
std::string cfVersion(std::string_view text, std::string_view name, std::string_view slug);

// The project's page: its own address, else the web address of its slug.
std::string projectURL(const cfMod& mod);

Addon addon(const cfMod& mod, const wow::Flavor& flavor);

// The release of one file. key_headers go with the download only when its address lies on one of
// CurseForge's file domains. A file without a download address gives the release together with
// ErrNoDownload.
LatestResult release(const cfMod& mod, const cfFile& file, const Header& key_headers);

// The site's categories as the catalogue lists them: classes left out, parents only where the
// parent is listed itself, sorted by name without regard to letter case.
std::vector<Category> categories(const std::vector<cfCategory>& raw);

}  // namespace quorvane::source
