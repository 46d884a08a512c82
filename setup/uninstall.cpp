#include "setup/uninstall.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/strings.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "setup/args.h"
#include "setup/desktop.h"
#include "setup/dialogs.h"
#include "setup/folders.h"
#include "setup/install.h"
#include "setup/record.h"
#include "setup/running.h"

namespace quorvane::setup {

namespace {

constexpr std::string_view kTempPrefix = "Quorvane-uninstall-";

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// Removes a folder with everything in it, trying a few times (a program that was just stopped may
// still be closing its files); true when it is gone.
bool removeTree(const fs::path& dir) {
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ec) return true;
  }
  return false;
}

// The install record goes when it describes this folder, or an install that is no longer there.
void removeRecordOf(const fs::path& folder) {
  auto rec = ReadRecord();
  if (!rec) return;
  if (platform::CleanPath(rec->InstallLocation) == platform::CleanPath(folder.string()) || Installed().empty()) {
    (void)RemoveRecord();
  }
}

}  // namespace

std::string TempCopyName(long pid) { return std::string(kTempPrefix) + std::to_string(pid); }

core::Error Uninstall(const fs::path& folder, bool keep_settings) {
  StopRunning(folder);
  std::vector<std::string> failures;
  for (std::string_view name : {kProgramFile, kUninstallFile, kIconFile}) {
    for (std::string_view suffix : {"", ".new"}) {
      std::string file = std::string(name) + std::string(suffix);
      if (::unlink((folder / file).c_str()) != 0 && errno != ENOENT) failures.push_back(file);
    }
  }
  (void)::rmdir(folder.c_str());  // only when nothing else is in it
  if (!keep_settings) {
    for (const fs::path& dir : {SettingsDir(), CacheRoot()}) {
      if (!dir.empty() && !removeTree(dir)) failures.push_back(dir.string());
    }
    // The key that sealed the stored secrets goes with them.
    if (fs::path key = SecretKeyFile(); !key.empty()) {
      if (::unlink(key.c_str()) != 0 && errno != ENOENT) failures.push_back(key.string());
      (void)::rmdir(key.parent_path().c_str());
    }
  }
  RemoveShortcuts(folder);
  UnregisterLinks(folder);
  UnregisterAutostart(folder);
  removeRecordOf(folder);
  if (!failures.empty()) return core::Error::New("не удалось удалить: " + core::Join(failures, ", "));
  return {};
}

int UninstallStart(const std::vector<std::string>& args) {
  const bool quiet = Has(args, "--quiet");
  fs::path folder;
  // The installed uninstaller removes its own folder. Any other copy of the setup program (one in
  // a downloads or build folder that happens to hold a program of that name) goes by the record.
  auto self = platform::ExecutablePath();
  if (self && self->filename() == kUninstallFile) {
    std::error_code ec;
    if (fs::is_regular_file(self->parent_path() / kProgramFile, ec)) folder = self->parent_path();
  }
  if (folder.empty()) folder = Installed();
  if (folder.empty()) {
    if (!quiet) MsgBox("Quorvane", "Программа не найдена: возможно, она уже удалена.", Icon::Info);
    // A record whose install is gone is stale.
    if (ReadRecord()) (void)RemoveRecord();
    return 0;
  }
  bool keep = true;
  if (!quiet) {
    const std::string title = "Удаление Quorvane";
    if (MsgBox(title,
               "Удалить Quorvane из папки\n" + folder.string() +
                   "?\n\nУстановленные аддоны и их бэкапы в папке игры останутся.",
               Icon::Question, Buttons::YesNo) != Answer::Yes) {
      return 0;
    }
    Answer settings = MsgBox(title,
                             "Удалить также настройки, сохранённые ключи CurseForge, Wago и GitHub и кэш?\n\n"
                             "«Нет» — оставить их: при повторной установке всё сразу заработает.",
                             Icon::Question, Buttons::YesNoCancel, true);
    if (settings == Answer::Yes) {
      keep = false;
    } else if (settings != Answer::No) {
      return 0;
    }
  }
  const fs::path copy = platform::TempDir() / TempCopyName(::getpid());
  if (auto err = CopyFile("/proc/self/exe", copy, 0700)) {
    if (!quiet) MsgBox("Quorvane", "Не удалось подготовить удаление: " + err.text(), Icon::Error);
    return 1;
  }
  std::vector<std::string> argv{copy.string(), "--uninstall-run",       "--dir",  folder.string(),
                                "--keep",      keep ? "true" : "false", "--wait", std::to_string(::getpid())};
  if (quiet) argv.emplace_back("--quiet");
  if (auto err = platform::StartDetached(argv, platform::TempDir())) {
    (void)::unlink(copy.c_str());
    if (!quiet) MsgBox("Quorvane", "Не удалось запустить удаление: " + err.text(), Icon::Error);
    return 1;
  }
  return 0;
}

int UninstallRun(const std::vector<std::string>& args) {
  const bool quiet = Has(args, "--quiet");
  if (long pid = std::atol(Value(args, "--wait").c_str()); pid > 0) {
    (void)WaitForExit(static_cast<pid_t>(pid), std::chrono::milliseconds(30000));
  }
  const std::string dir = Value(args, "--dir");
  const bool keep = Value(args, "--keep") != "false";
  core::Error err;
  if (dir.empty() || fs::path(dir).is_relative()) {
    err = core::Error::New("не указана папка программы");
  } else {
    err = Uninstall(platform::CleanPath(dir), keep);
  }
  if (!quiet) {
    if (err) {
      MsgBox("Quorvane", err.text() + "\n\nЗакройте программы, которые держат эти файлы, и удалите их вручную.",
             Icon::Warning);
    } else if (keep) {
      MsgBox("Quorvane", "Quorvane удалена. Настройки и ключи остались: при повторной установке они подхватятся.",
             Icon::Info);
    } else {
      MsgBox("Quorvane", "Quorvane удалена вместе с настройками.", Icon::Info);
    }
  }
  // This copy is not needed any more; a running program's file may go.
  if (auto self = platform::ExecutablePath(); self && self->filename().string().starts_with(kTempPrefix)) {
    (void)::unlink(self->c_str());
  }
  return err ? 1 : 0;
}

void CleanTempCopies() {
  const fs::path tmp = platform::TempDir();
  DIR* d = ::opendir(tmp.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(kTempPrefix)) continue;
    const fs::path path = tmp / std::string(name);
    struct stat st {};
    // Only this user's plain files: the temporary folder is shared with everyone.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (sameFile(path, "/proc/self/exe")) continue;
    (void)::unlink(path.c_str());
  }
  ::closedir(d);
}

}  // namespace quorvane::setup
