// Wago Addons answers as the adapter reads them: projects with their authors and release lists,
// release times in the site's three spellings, and the choice of a release by channel.
//
// Answers come from outside: every reader here is lenient (a member of another type reads as
// empty or is passed over) and never throws. Internal to the adapter; its tests and fuzz target
// use it too.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "source/source.h"

namespace quorvane::source {

// One release of a project, under the channel name the site keyed it with.
struct wagoRelease {
  std::string Key{};  // the member's name: "stable", "beta", "alpha" or another
  std::string Label{};
  std::string CreatedAt{};  // as received
  std::string DownloadLink{};
  std::string Changelog{};
  core::Time Time = core::ZeroTime();  // CreatedAt read by parseWagoTime
};

// The releases of one list ("releases" or "recent_release"), only those that read and have a
// download link, in the order of their member names.
using wagoReleases = std::vector<wagoRelease>;

struct wagoAddon {
  std::string ID{};
  std::string Slug{};
  std::string DisplayName{};
  std::string Summary{};
  std::string Thumbnail{};
  std::vector<std::string> Authors{};
  std::int64_t DownloadCount = 0;
  std::string WebsiteURL{};
  wagoReleases Releases{};
  wagoReleases RecentRelease{};

  // "recent_release" when it holds any release, else "releases".
  const wagoReleases& current() const { return RecentRelease.empty() ? Releases : RecentRelease; }
  // "website_url", or the project page made from the slug when the site gives none.
  std::string pageURL() const;
};

// The first of three forms that fits: RFC 3339 (any fraction, "Z" or an offset); a date and a
// time joined by a blank, taken as UTC. None fits: the zero time.
core::Time parseWagoTime(std::string_view text);

// The channel a release list's member name stands for: "beta", "alpha" (letter case ignored),
// anything else stable.
Channel wagoChannel(std::string_view key);

// A project object; a value that is not an object reads as an empty project.
wagoAddon readWagoAddon(const nlohmann::json& v);
// A project answer: the project object itself.
core::Result<wagoAddon> decodeWagoProject(const nlohmann::json& v);
// A search answer: {"data": [projects]} or the plain list. List members that are not objects
// are passed over.
core::Result<std::vector<wagoAddon>> decodeWagoSearch(const nlohmann::json& v);

// The release for a channel: among the members whose channel the request admits, the latest
// by time; when none is admitted, the latest of all. Equal times go to the steadier channel.
struct wagoPick {
  const wagoRelease* release = nullptr;  // null: the list is empty
  Channel channel = Channel::Stable;     // the member's own channel
};
wagoPick pickWago(const wagoReleases& releases, Channel channel);

// The project as a search result (site id "wago"); results come from requests for one game
// version, so every project suits the flavor asked about.
Addon addon(const wagoAddon& a);

}  // namespace quorvane::source
