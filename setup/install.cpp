/*
 * Puts the carried program and its companion files in place and registers them with the desktop.
 * RunSilent drives the whole sequence: it settles the folder, runs CheckBeforeInstall, stops the
 * running copy, calls Install and may call Launch. The files placed in the folder go through
 * writeBeside, which syncs a temporary file before renaming it over the target. Errors travel up
 * as core::Error, which tests true when something failed; Install adds what it was doing and
 * returns, leaving finished steps in place.
 */
#include "setup/install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/words.h"
#include "setup/args.h"
#include "setup/desktop.h"
#include "setup/folders.h"
#include "setup/icon.h"
#include "setup/libraries.h"
#include "setup/record.h"
#include "setup/running.h"

namespace quorvane::setup {

namespace {

core::Error sysError(const fs::path& path, int err) {
  return core::Error::New(path.string() + ": " + std::strerror(err));
}

// Makes a just-renamed entry durable: the folder's own record of the new name.
void syncFolder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::string faultName(std::string_view base, std::string_view suffix) {
  return std::string(base) + std::string(suffix);
}

// Writes into path + ".new" whatever `fill` produces, then renames it over path.
template <typename Fill>
core::Error writeBeside(const fs::path& path, unsigned mode, std::string_view fault, Fill fill) {
  fs::path tmp = path;
  tmp += ".new";
  (void)::unlink(tmp.c_str());
  // O_EXCL makes sure the file is a new one, after any leftover of an interrupted run was
  // unlinked, and 0600 keeps it private until its contents are complete.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return sysError(tmp, errno);
  int err = fill(fd);
  // fchmod sets the exact mode, since the umask would trim one passed to open.
  if (err == 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) err = errno;
  // The data must reach the disk before the rename; otherwise a power loss could leave the final
  // name on an incomplete file.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return sysError(tmp, err);
  }
  if (!fault.empty()) FaultPoint(faultName(fault, ".written"));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return sysError(path, err);
  }
  syncFolder(path.parent_path());
  if (!fault.empty()) FaultPoint(fault);
  return {};
}

int writeAll(int fd, std::string_view bytes, std::string_view fault) {
  constexpr std::size_t kChunk = 1 << 20;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, std::min(kChunk, bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
    // Reached between chunks only: a 2.5 MiB program written in full chunks stops here twice, at 1
    // and 2 MiB, and a file that one write covers not at all.
    if (!fault.empty() && done < bytes.size()) FaultPoint(faultName(fault, ".partial"));
  }
  return 0;
}

// False also when either file is missing, so a first install goes on to copy the uninstaller.
bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

const char kNoPayload[] = "установщик собран без программы: соберите его через scripts/package";

}  // namespace

void FaultPoint(std::string_view name) {
  if (!ThisBuild().fault_injection) return;
  const char* want = std::getenv("QUORVANE_SETUP_FAULT");
  if (want && name == want) ::raise(SIGKILL);
}

core::Error WriteFile(const fs::path& path, std::string_view bytes, unsigned mode, std::string_view fault) {
  return writeBeside(path, mode, fault, [&](int fd) { return writeAll(fd, bytes, fault); });
}

core::Error CopyFile(const fs::path& from, const fs::path& to, unsigned mode, std::string_view fault) {
  // The source is read whole before the target is touched, so a failed read leaves the target as
  // it was.
  auto bytes = core::ReadFile(from);
  if (!bytes) return bytes.error();
  return WriteFile(to, *bytes, mode, fault);
}

core::Error CheckBeforeInstall(const fs::path& folder) {
  if (ThisBuild().payload.empty()) return core::Error::New(kNoPayload);
  if (auto err = CheckOwnable(folder)) return err;
  return CheckLibraries(ThisBuild().payload);
}

core::Error Install(const fs::path& folder, bool desktop_shortcut, const Progress& progress) {
  auto report = [&](int done) {
    if (progress) progress(done, 3);
  };
  const std::string_view payload = ThisBuild().payload;
  if (payload.empty()) return core::Error::New(kNoPayload);
  report(0);

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::Error::New("не удалось создать папку " + folder.string() + ": " + ec.message());
  FaultPoint("folder");
  // Creating a file is the real test of write access, made before any installed file is replaced.
  const fs::path probe = folder / ".write-test";
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return core::Error::New(NoWriteMessage(folder));
  ::close(fd);
  ::unlink(probe.c_str());

  // A program that was just stopped may still be letting go of its file: a few more tries.
  core::Error written;
  // Ten tries with nine pauses of 500 ms spend at most 4.5 seconds sleeping; the last error is the
  // one reported.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    written = WriteFile(folder / kProgramFile, payload, 0755, "program");
    if (!written) break;
  }
  if (written) return core::Error::Wrap(std::string(kProgramFile) + ": ", written);
  report(1);

  if (auto err = WriteFile(folder / kIconFile, kIconSVG, 0644, "icon")) {
    return core::Error::Wrap(std::string(kIconFile) + ": ", err);
  }
  const fs::path uninstaller = folder / kUninstallFile;
  // When setup runs as the installed uninstaller itself, the file is already in place and the copy
  // is skipped.
  if (auto self = platform::ExecutablePath(); !self || !sameFile(*self, uninstaller)) {
    // The running program's own file, also when its path has been replaced meanwhile.
    if (auto err = CopyFile("/proc/self/exe", uninstaller, 0755, "uninstall")) {
      return core::Error::Wrap(std::string(kUninstallFile) + ": ", err);
    }
  }
  // The record follows the program and the uninstaller, so it does not name a folder where they
  // were not yet written.
  if (auto err = WriteRecord(NewRecord(folder, payload.size()))) {
    return core::Error::Wrap(std::string(platform::DesktopWords().RecordWrite) + ": ", err);
  }
  FaultPoint("record");
  if (auto err = RegisterLinks(folder)) return core::Error::Wrap("ссылки quorvane://: ", err);
  FaultPoint("links");
  report(2);

  if (auto err = WriteMenuEntry(folder)) {
    return core::Error::Wrap("ярлык в " + std::string(platform::DesktopWords().AppMenu) + ": ", err);
  }
  FaultPoint("menu");
  if (desktop_shortcut) {
    if (auto err = WriteDesktopShortcut(folder)) return core::Error::Wrap("ярлык на рабочем столе: ", err);
  }
  RefreshAutostart(folder);
  report(3);
  return {};
}

void Launch(const fs::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv{(folder / kProgramFile).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  (void)platform::StartDetached(argv, folder);
}

int RunSilent(const std::vector<std::string>& args) {
  std::string chosen = ExpandHome(Value(args, "--dir"));
  if (chosen.empty()) chosen = DefaultDir().string();
  std::error_code ec;
  // Runs after ExpandHome, so only a truly relative choice is joined to the working directory:
  // "apps" started from /home/u becomes /home/u/apps, or /home/u/apps/Quorvane after TargetDir if
  // that folder holds only other files.
  if (fs::path(chosen).is_relative()) chosen = fs::absolute(chosen, ec).string();
  const fs::path folder = TargetDir(chosen);
  auto fail = [](const core::Error& err) {
    std::fputs((err.text() + "\n").c_str(), stderr);
    return 1;
  };
  // Checked before the running program is stopped: a refused install leaves it running.
  if (auto err = CheckBeforeInstall(folder)) return fail(err);
  StopRunning(folder);
  if (auto err = Install(folder, false, {})) return fail(err);
  // Without --start, --minimized has no effect.
  if (Has(args, "--start"))
    Launch(folder, Has(args, "--minimized") ? std::vector<std::string>{"--minimized"} : std::vector<std::string>{});
  return 0;
}

}  // namespace quorvane::setup
