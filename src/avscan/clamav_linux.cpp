// The system antivirus on Linux: ClamAV. The daemon (clamd, through clamdscan handing it the open
// file) has its signatures loaded already and answers at once; the stand-alone clamscan loads
// them for every run and is the fallback.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>

#include "avscan/avscan.h"
#include "core/strings.h"
#include "platform/command.h"

namespace quorvane::avscan {

namespace fs = std::filesystem;

namespace detail {

namespace {

constexpr std::string_view kEngine = "ClamAV";
// Where distributions keep the daemon's settings, first match wins.
constexpr std::array<std::string_view, 4> kDaemonConfs = {"/etc/clamav/clamd.conf", "/etc/clamd.d/scan.conf",
                                                          "/etc/clamd.conf", "/usr/local/etc/clamd.conf"};

bool isLimitAlert(std::string_view name) {
  return name.starts_with("Heuristics.Limits.Exceeded.") || name.starts_with("Heuristics.Encrypted.");
}

// The verdict of one finished (or stopped) scanner run.
Result verdict(const core::Result<platform::CommandResult>& run, const fs::path& path, const Limits& limits) {
  Result r{.Engine = std::string(kEngine), .Status = Status::Failed};
  if (!run.ok()) {
    r.Message = run.error().text();
    return r;
  }
  if (run->Stopped != platform::Stop::None) {
    r.Message = "антивирус не ответил за 5 минут";
    return r;
  }
  std::vector<std::string> found, alerts;
  for (auto& name : FoundNames(run->Output)) (isLimitAlert(name) ? alerts : found).push_back(std::move(name));
  // A finding stands whatever else went wrong in the run.
  if (!found.empty()) {
    r.Status = Status::Threat;
    r.Threats = CutNames(std::move(found));
    return r;
  }
  if (run->ExitCode == 1 && !alerts.empty()) {
    r.Message = LimitReason(alerts.front(), path, limits);
    return r;
  }
  if (run->ExitCode == 1) {  // found something, named on no line we could read
    r.Status = Status::Threat;
    return r;
  }
  if (run->ExitCode == 0) {
    r.Status = Status::Clean;
    return r;
  }
  // ClamAV's last words when it has no signatures ("Can't open file or directory") would send
  // the user after the wrong problem.
  if (run->Output.find("No supported database files found") != std::string::npos) {
    r.Message = "у ClamAV нет базы сигнатур: обновите её (freshclam)";
    return r;
  }
  r.Message = LastLine(run->Output);
  if (r.Message.empty()) {
    r.Message = run->ExitCode < 0 ? "ClamAV прервался" : fmt::format("ClamAV завершился с кодом {}", run->ExitCode);
  }
  return r;
}

// A clean verdict stands only when the scanner cannot have skipped part of the file.
Result trusted(Result r, const fs::path& path, const Limits& limits) {
  if (r.Status != Status::Clean) return r;
  if (auto why = Unmeasured(path, limits); !why.empty()) {
    r.Status = Status::Failed;
    r.Message = std::move(why);
  }
  return r;
}

std::vector<std::string> clamdscanArgs(const Engines& e) {
  std::vector<std::string> args{e.clamdscan};
  if (!e.clamdConf.empty()) args.push_back("--config-file=" + e.clamdConf);
  return args;
}

// Whether clamdscan ended because no daemon answered (none running, none configured).
bool noDaemon(const platform::CommandResult& run) {
  return run.Stopped == platform::Stop::None && run.ExitCode == 2 &&
         (run.Output.find("Could not connect to clamd") != std::string::npos || core::TrimSpace(run.Output).empty());
}

// The daemon's verdict, or nothing when no daemon answers.
std::optional<Result> clamd(const core::Context& ctx, const Engines& e, const fs::path& path) {
  Limits limits = e.clamdConf.empty() ? Limits{} : ReadDaemonLimits(e.clamdConf);
  auto args = clamdscanArgs(e);
  args.insert(args.end(), {"--fdpass", "--no-summary", "--infected"});
  if (limits.allowAllMatch) args.push_back("--allmatch");
  args.insert(args.end(), {"--", path.string()});
  auto start = std::chrono::steady_clock::now();
  auto run = platform::RunCommand(ctx, args, {.TimeLimit = kRunLimit});
  auto took = std::chrono::steady_clock::now() - start;
  if (run.ok() && noDaemon(*run)) return std::nullopt;
  Result r = verdict(run, path, limits);
  if (r.Status != Status::Clean) return r;
  // A daemon that is not told to alert ends a long scan early and still says clean.
  if (!limits.alertExceedsMax && limits.maxScanTimeMs && took >= std::chrono::milliseconds(limits.maxScanTimeMs)) {
    r.Status = Status::Failed;
    r.Message = LimitReason("Heuristics.Limits.Exceeded.MaxScanTime", path, limits);
    return r;
  }
  return trusted(std::move(r), path, limits);
}

std::string kib(std::uint64_t bytes) { return fmt::format("{}K", (bytes + 1023) / 1024); }

Result clamscan(const core::Context& ctx, const std::string& exe, const fs::path& path) {
  // One per-file limit covers the archive and each file inside it: at least the member limit,
  // and enough for the archive itself up to the largest the program accepts.
  std::error_code ec;
  std::uint64_t size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
  if (ec) size = 0;
  Limits limits;
  limits.maxFileSize = std::clamp(size, kMaxMemberBytes, kMaxFileBytes);
  limits.maxFileSize = (limits.maxFileSize + 1023) / 1024 * 1024;
  limits.maxScanSize = limits.maxFileSize + kMaxTotalBytes;  // the archive's own bytes count too
  limits.maxFiles = kMaxMembers;
  limits.maxScanTimeMs = static_cast<std::uint64_t>(kMaxScanTime.count());
  limits.alertExceedsMax = limits.alertEncrypted = true;
  std::vector<std::string> args{exe,
                                "--no-summary",
                                "--infected",
                                "--allmatch",
                                "--recursive=yes",
                                "--alert-exceeds-max=yes",
                                "--alert-encrypted-archive=yes",
                                "--max-filesize=" + kib(limits.maxFileSize),
                                "--max-scansize=" + kib(limits.maxScanSize),
                                fmt::format("--max-files={}", limits.maxFiles),
                                fmt::format("--max-scantime={}", limits.maxScanTimeMs),
                                "--",
                                path.string()};
  return trusted(verdict(platform::RunCommand(ctx, args, {.TimeLimit = kRunLimit}), path, limits), path, limits);
}

}  // namespace

Engines FindEngines() {
  Engines e{.clamdscan = platform::FindProgram("clamdscan"), .clamscan = platform::FindProgram("clamscan")};
  if (!e.clamdscan.empty()) {
    for (auto conf : kDaemonConfs) {
      std::error_code ec;
      if (fs::is_regular_file(conf, ec)) {
        e.clamdConf = conf;
        break;
      }
    }
  }
  return e;
}

Result ScanWith(const core::Context& ctx, const fs::path& given, const Engines& engines) {
  std::error_code ec;
  fs::path path = fs::absolute(given, ec);
  if (ec) path = given;
  // Only a file that was there before the scan can have been taken away by the antivirus.
  bool existed = fs::exists(fs::symlink_status(path, ec));

  Result r{.Status = Status::Unavailable, .Message = "антивирус не найден"};
  if (!engines.clamdscan.empty()) {
    if (auto daemon = clamd(ctx, engines, path)) r = std::move(*daemon);
  }
  if ((r.Status == Status::Failed || r.Status == Status::Unavailable) && !engines.clamscan.empty() && !ctx.Done()) {
    Result alone = clamscan(ctx, engines.clamscan, path);
    if (!(alone.Status == Status::Unavailable && r.Status == Status::Failed)) r = std::move(alone);
  }
  if (existed && r.Status != Status::Threat && !fs::exists(fs::symlink_status(path, ec)) &&
      ec != std::errc::permission_denied) {
    r = {.Engine = r.Engine.empty() ? "антивирус" : r.Engine,
         .Status = Status::Threat,
         .Message = "антивирус удалил файл во время проверки"};
  }
  return r;
}

}  // namespace detail

Result Scan(const core::Context& ctx, const fs::path& path) {
  return detail::ScanWith(ctx, path, detail::FindEngines());
}

}  // namespace quorvane::avscan
