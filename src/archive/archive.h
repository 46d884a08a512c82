// Addon zip archives: which addon folders ("roots") an archive holds, what else it carries, and
// writing exactly those folders out without ever leaving the folder it was given.
//
// Calling order: open a Reader, Inspect it for the client's flavor, then with the roots
// Unpackaged (raw source instead of a release?), Survey (what would be installed) and, once the
// archive is accepted, Extract into a staging folder of the caller's.
//
// Messages (finished texts meant for the user, returned as they are):
//   Inspect: "в архиве слишком много файлов (%d)", "недопустимое имя папки аддона в архиве: %q"
//   Extract: "архив пытается записать файл вне папки аддона: %q",
//            "архив распаковывается в слишком большой объём"
// Other failures (an unreadable archive, a damaged entry, a refused disk write) carry the
// library's or the system's own text.
//
// Entry names are never trusted: names that are absolute, carry a drive or stream colon, have
// "..", "." or empty elements, or lie under "__MACOSX/" are ignored everywhere.
//
// Functions here keep no state; several archives may be handled on different threads at once,
// each Reader by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "wow/flavor.h"

namespace quorvane::archive {

// Bounds of every read and write.
inline constexpr std::size_t kMaxEntries = 200000;                // entries (directories included) Inspect accepts
inline constexpr std::size_t kMaxTOCBytes = 1048576;              // read from one .toc file by Inspect
inline constexpr std::uint64_t kMaxScanBytes = 8388608;           // largest file Unpackaged looks into
inline constexpr std::size_t kMaxFolderName = 100;                // bytes in a root's folder name
inline constexpr std::size_t kMaxSkippedNames = 8;                // names kept in Contents::SkippedNames
inline constexpr std::uint64_t kMaxExtractBytes = 2147483648ULL;  // written by one Extract; exactly this is allowed

// One entry of the archive's central directory.
struct Entry {
  std::string Name{};                      // as stored (decoded to UTF-8), never trusted
  std::uint64_t Size = 0;                  // uncompressed size as declared; the data may disagree
  core::Time Modified = core::ZeroTime();  // zero when the archive records no usable time
  std::uint32_t Mode = 0;                  // POSIX type and permission bits; 0 when the archive records none
  bool IsDir() const;                      // by its mode, or a name ending in "/"
  bool IsSymlink() const;
};

// The data of one entry, opened for reading.
class EntryData {
 public:
  EntryData();
  EntryData(EntryData&&) noexcept;
  EntryData& operator=(EntryData&&) noexcept;
  ~EntryData();
  // Up to n bytes; 0 at the end of the data.
  core::Result<std::size_t> Read(void* buf, std::size_t n);

 private:
  friend class Reader;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An opened zip archive (stored and deflated entries, zip64). Entries keep the central
// directory's order; an entry's index is its position there.
class Reader {
 public:
  Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  static core::Result<Reader> Open(const std::filesystem::path& path);
  // An archive held in memory.
  static core::Result<Reader> FromBytes(std::string bytes);

  // Number of entries, known without listing them.
  std::size_t Count() const;
  // The entries; listed on first use.
  const std::vector<Entry>& Entries() const;
  core::Result<EntryData> OpenEntry(std::size_t index) const;
  // At most `limit` bytes of the entry's data (longer data is cut).
  core::Result<std::string> ReadEntry(std::size_t index, std::size_t limit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One addon folder found in an archive.
struct Root {
  std::string Name{};       // folder name in the AddOns folder; always passes SafeFolderName
  bool Compatible = false;  // the chosen .toc file suits the flavor given to Inspect
  std::string Title{};
  std::string Version{};
  std::vector<std::int64_t> Interfaces{};  // in file order; written as null when empty
  // Directory inside the archive whose contents form the root, with "/" separators and a
  // trailing "/"; empty when the root's .toc files lie at the top of the archive.
  std::string prefix{};
};
// {"name", "compatible", "title", "version", "interfaces"}; the prefix stays private.
void to_json(nlohmann::ordered_json& j, const Root& r);

// What an archive holds, as Survey counts it.
struct Contents {
  int Files = 0;                            // files Extract would write, all roots together
  std::int64_t Size = 0;                    // their declared uncompressed bytes
  int Skipped = 0;                          // files outside every root, never installed
  std::vector<std::string> SkippedNames{};  // the first 8 of those, cleaned
  std::vector<std::string> Risky{};         // installed files that Windows runs as programs: "Root/path"
};
// {"files", "size", "skipped", "skippedNames"?, "risky"?}; the lists left out when empty.
void to_json(nlohmann::ordered_json& j, const Contents& c);

// The addon folders of the archive, sorted by lower-cased name. Roots are the directories holding
// .toc files at the smallest depth; deeper .toc files (embedded libraries) belong to their root.
// An archive without any .toc file gives an empty list and no error.
core::Result<std::vector<Root>> Inspect(const Reader& r, const wow::Flavor& flavor);

// The release marker still present in a root's .toc or locale file ("@project-version@" or
// "@localization(…)@"), which means the archive holds raw source; empty for a packaged release.
std::string Unpackaged(const Reader& r, const std::vector<Root>& roots);

// Counts what Extract would write, what it would leave out and which installed files are risky.
// Reads no entry data.
Contents Survey(const Reader& r, const std::vector<Root>& roots);

// Writes every root into dest/<root name>. Never writes outside those folders, never follows or
// creates links (link entries are skipped), keeps the entries' modification times, and stops
// when the files would add up to more than `limit` bytes (by declared or by actual sizes).
// On failure everything this call created under dest is removed again; files that existed
// before and were overwritten stay overwritten, so extract into a folder of your own.
core::Error Extract(const Reader& r, const std::vector<Root>& roots, const std::filesystem::path& dest,
                    std::uint64_t limit = kMaxExtractBytes);

// Whether the name may become a folder in AddOns: 1 to 100 bytes, not "." or "..", none of
// < > : " / \ | ? * or control characters, no trailing dot or space, and not one of the game's
// own "Blizzard_" folders (case ignored).
bool SafeFolderName(std::string_view name);

namespace detail {
// The entry name with "\" turned into "/", or not ok when it is unsafe (see above). A directory
// entry keeps its trailing "/".
std::pair<std::string, bool> cleanName(std::string_view raw);
// The first root (in the given order) whose prefix is empty or begins the cleaned name, and the
// path inside it; the path is empty for files under ".git" or ".github", which are never
// installed. Null when the name lies outside every root.
std::pair<const Root*, std::string_view> rootOf(std::string_view clean, const std::vector<Root>& roots);
// Whether a path's extension (from the last "." of its last element, case ignored) marks a file
// that Windows runs or opens as a program.
bool isRisky(std::string_view path);
}  // namespace detail

}  // namespace quorvane::archive
