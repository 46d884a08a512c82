// The WoWInterface file list in memory: every project of the site with its indexes by project id
// and by installed folder, decoded in one pass from the site's JSON list.
//
// The list is large (tens of thousands of projects, some 20 MB of JSON), so its texts live in one
// append-only arena instead of one heap string each, and the small lists of every entry (versions,
// folders, pictures) are ranges into shared pools. A decoded list is never changed: the adapter
// publishes it whole and readers keep it alive through their own reference.
//
// Internal to the adapter; its benchmark and tests use it too.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "source/source.h"

namespace quorvane::wow {
struct Flavor;
}

namespace quorvane::source {

// Append-only text storage; the views it hands out stay valid as long as it lives, also when
// the arena itself is moved.
class TextArena {
 public:
  std::string_view Add(std::string_view s);

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  std::size_t left_ = 0;
};

// A slice of one of the list's pools.
struct PoolRange {
  std::uint32_t begin = 0;
  std::uint32_t size = 0;
};

// A game version an author marked, with its interface number (-1 when it is none).
struct wowiVersion {
  std::string_view version;
  std::int64_t iface = -1;
};

// One project of the file list.
struct wowiEntry {
  std::string_view UID;
  std::string_view CatID;
  std::string_view Version;
  std::string_view Name;
  std::string_view Author;
  std::string_view InfoURL;
  std::int64_t Date = 0;  // milliseconds since 1970 UTC
  std::int64_t DownloadTotal = 0;
  std::int64_t DownloadMonthly = 0;
  std::int64_t Favorites = 0;
  PoolRange Compatibility;  // into wowiList::versions
  PoolRange Dirs;           // into wowiList::texts
  PoolRange Thumbs;         // into wowiList::texts
  PoolRange Images;         // into wowiList::texts
  std::int64_t num = 0;     // UID as a number, 0 when it is none; the order of "new"
  // Lower-cased once with the list, so that a search folds only its query: the name, and the
  // author and the folders (joined by blanks) joined by a line end.
  std::string_view NameFold;
  std::string_view MoreFold;
};

struct wowiList {
  TextArena text;
  std::vector<std::string_view> texts;
  std::vector<wowiVersion> versions;
  std::vector<wowiEntry> entries;  // in the site's order
  std::unordered_map<std::string_view, std::uint32_t> byID;
  // Lower-cased folder name -> the entries that install it (a range of dirEntries), in list order.
  std::unordered_map<std::string_view, PoolRange> byDir;
  std::vector<std::uint32_t> dirEntries;
  core::Time loadedAt = core::ZeroTime();

  std::span<const wowiVersion> compatibility(const wowiEntry& e) const {
    return {versions.data() + e.Compatibility.begin, e.Compatibility.size};
  }
  std::span<const std::string_view> dirs(const wowiEntry& e) const { return pool(e.Dirs); }
  std::span<const std::string_view> thumbs(const wowiEntry& e) const { return pool(e.Thumbs); }
  std::span<const std::string_view> images(const wowiEntry& e) const { return pool(e.Images); }
  // The entry of a project id, or null.
  const wowiEntry* find(std::string_view id) const;
  // The entries that install a folder, by its lower-cased name.
  std::span<const std::uint32_t> installing(std::string_view key) const;

 private:
  std::span<const std::string_view> pool(PoolRange r) const { return {texts.data() + r.begin, r.size}; }
};

// One category of the site.
struct wowiCategory {
  std::string ID;
  std::string Title;
  std::string Icon;
  std::vector<std::string> Parents;  // ids of its ancestors
};

struct wowiCategories {
  std::vector<wowiCategory> cats;  // in the site's order
  std::unordered_map<std::string_view, std::size_t> catByID;
  core::Time loadedAt = core::ZeroTime();

  const wowiCategory* find(std::string_view id) const;
  // The last of its ancestors (counted from the end) that is a known category other than itself;
  // empty when there is none.
  std::string_view parent(const wowiCategory& c) const;
};

// Decodes the site's category list (a JSON list; members that are not objects are passed over).
core::Result<std::shared_ptr<wowiCategories>> decodeCategories(std::string_view json);

// Decodes the site's file list and builds both indexes. The answer must be a JSON list; a list
// member that is not an object is passed over, a field of another type reads as empty, and
// counters follow flexInt. Failure text: the decoder's own.
core::Result<std::shared_ptr<wowiList>> decodeFileList(std::string_view json);

// Lower-cased folder name as the folder index keys it.
std::string folderKey(std::string_view name);

// A counter as the site writes it: a number, or a text holding one (a pair of surrounding
// double quotes removed). Empty, "null" and anything unreadable give 0; a fraction is cut off.
std::int64_t flexIntText(std::string_view text);

// The time of an entry: the zero time when the site gives none (0 or out of range).
core::Time entryTime(std::int64_t millis);
// Day.month.year in the computer's time zone, "31.05.2026".
std::string localDate(core::Time t);

// Compatibility of an entry for a flavor. verdict: "yes", "unknown" or "no".
std::string_view compatVerdict(const wowiList& l, const wowiEntry& e, const wow::Flavor& flavor);
struct Verdict {
  std::string_view compat;
  std::string note;
};
Verdict compat(const wowiList& l, const wowiEntry& e, const wow::Flavor& flavor);
Addon addon(const wowiList& l, const wowiEntry& e, const wow::Flavor& flavor);

}  // namespace quorvane::source
