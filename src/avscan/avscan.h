// Virus scanning of a file (an addon archive) or a folder with the system's antivirus, before the
// program offers to install anything the user brought from disk.
//
// On Linux the antivirus is ClamAV: the daemon through `clamdscan --fdpass` when it answers,
// otherwise (or when the daemon gives no verdict) the stand-alone `clamscan`. Both are bounded by
// five minutes and by the caller's context; a killed run reads "антивирус не ответил за 5 минут".
//
// A file that ClamAV skips or scans only in part because it is beyond its limits (size, data,
// file count, nesting, time) or cannot read (encrypted members) is never called clean: the result
// is "failed" with the reason. clamscan is told to alert on those; ClamAV's silence on an
// archive member above its file size limit, and the daemon's settings, which are not ours, are
// covered by measuring the archive against the limits the scanner ran with.
//
// The scan never fails as a call: every outcome is a Result. Nothing is kept between calls;
// several scans may run at once on different threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"

namespace quorvane::avscan {

enum class Status {
  Clean,       // "clean": scanned, nothing found
  Threat,      // "threat": something found, or the antivirus removed the file
  Failed,      // "failed": a scanner exists but gave no verdict (Message says why)
  Unavailable  // "unavailable": no scanner at all
};
std::string_view StatusText(Status s);

struct Result {
  std::string Engine{};  // "ClamAV", or "антивирус" when only the file's disappearance tells
  avscan::Status Status = avscan::Status::Unavailable;
  std::vector<std::string> Threats{};  // the scanner's names for what it found, at most 10 and "и ещё %d"
  std::string Message{};               // explanation for the user, or the scanner's last words
};
// {"engine"?, "status", "threats"?, "message"?}: the optional members left out when empty.
void to_json(nlohmann::ordered_json& j, const Result& r);

// Bounds of one scan.
inline constexpr std::chrono::minutes kRunLimit{5};               // one scanner run
inline constexpr std::uint64_t kMaxMemberBytes = 67108864;        // a file inside an archive (64 MiB)
inline constexpr std::uint64_t kMaxTotalBytes = 1073741824;       // all of an archive's files (1 GiB)
inline constexpr std::uint64_t kMaxFileBytes = 1073741824;        // the scanned file itself (1 GiB)
inline constexpr std::uint32_t kMaxMembers = 200000;              // files inside one archive
inline constexpr std::chrono::milliseconds kMaxScanTime{240000};  // ClamAV's own bound, inside kRunLimit
inline constexpr std::size_t kMaxThreatNames = 10;                // names listed before "и ещё %d"

// Scans the file or folder at `path` (made absolute first).
Result Scan(const core::Context& ctx, const std::filesystem::path& path);

namespace detail {

// The scanners Scan uses; empty fields for those that are missing.
struct Engines {
  std::string clamdscan{};  // the daemon's client
  std::string clamdConf{};  // the daemon's settings file handed to clamdscan; empty: its built-in choice
  std::string clamscan{};   // the stand-alone scanner
};
// clamdscan and clamscan from PATH, and the daemon's settings file from its usual places.
Engines FindEngines();
// Scan with the given scanners.
Result ScanWith(const core::Context& ctx, const std::filesystem::path& path, const Engines& engines);

// The threat names of a scanner's "<path>: <name> FOUND" lines, each name once, in order.
std::vector<std::string> FoundNames(std::string_view output);
// The names cut to the first 10 and one item "и ещё %d" for the rest.
std::vector<std::string> CutNames(std::vector<std::string> names);
// The last line of the output that is not empty after trimming; empty when there is none.
std::string LastLine(std::string_view output);

// A scanner's limits and the settings that decide whether its clean verdict can be trusted;
// ClamAV's own defaults unless set.
struct Limits {
  std::uint64_t maxFileSize = 104857600;  // 0: no limit
  std::uint64_t maxScanSize = 419430400;
  std::uint64_t maxFiles = 10000;
  std::uint64_t maxScanTimeMs = 120000;
  bool alertExceedsMax = false;
  bool alertEncrypted = false;
  bool scanArchive = true;
  bool allowAllMatch = true;
};
// Reads a clamd settings file ("Option value" lines, "#" comments); ClamAV's defaults for what it
// does not set, and for a file that cannot be read.
Limits ReadDaemonLimits(const std::filesystem::path& conf);
// Why a clean verdict for this file or folder, scanned under these limits, cannot be trusted, or
// empty when it can. ClamAV scans only the first MaxFileSize bytes of a bigger file inside an
// archive and says nothing even when asked to alert, so member sizes (declared ones, in nested
// zip archives too) are always measured; other limits only when the scanner does not alert.
// Archives in other formats inside the file cannot be measured and are reported as such.
std::string Unmeasured(const std::filesystem::path& path, const Limits& limits);
// Why a scan went unfinished, for the name of a limit alert ("Heuristics.Limits.Exceeded.MaxFiles",
// "Heuristics.Encrypted.Zip") with the limits it ran under; empty for the name of a real finding.
std::string LimitReason(std::string_view name, const std::filesystem::path& path, const Limits& limits);

}  // namespace detail

}  // namespace quorvane::avscan
