/*
 * Builds the description of an install and keeps it on disk as a JSON file at RecordPath().
 * NewRecord fills the struct, WriteRecord sends it through toJSON, and ReadRecord turns the same
 * keys back into fields, so a key changed on one side has to change on the other. Nothing is
 * cached: every read, write and removal asks for the path again. An empty path is an error when
 * writing, no record when reading and success when removing.
 */
#include "setup/record.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/files.h"
#include "core/json.h"
#include "core/version.h"
#include "setup/folders.h"

namespace quorvane::setup {

namespace {

core::Json toJSON(const InstallRecord& r) {
  core::Json j = core::Json::object();
  j["displayName"] = r.DisplayName;
  j["publisher"] = r.Publisher;
  j["urlInfoAbout"] = r.URLInfoAbout;
  j["displayVersion"] = r.DisplayVersion;
  j["installLocation"] = r.InstallLocation;
  j["displayIcon"] = r.DisplayIcon;
  j["installDate"] = r.InstallDate;
  j["uninstallString"] = r.UninstallString;
  j["quietUninstallString"] = r.QuietUninstallString;
  j["noModify"] = r.NoModify;
  j["noRepair"] = r.NoRepair;
  j["estimatedSize"] = r.EstimatedSize;
  return j;
}

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[16];
  // Month and day are zero-padded, so the text has eight digits and needs 9 of the 16 bytes with
  // its terminator.
  std::strftime(buf, sizeof buf, "%Y%m%d", &local);
  return buf;
}

}  // namespace

std::string QuotePath(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // Backslashes are escaped too, or a path ending in one would swallow the closing quote. The
    // path a"b comes out as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

InstallRecord NewRecord(const fs::path& folder, std::uint64_t program_size) {
  const std::string uninstaller = QuotePath((folder / kUninstallFile).string());
  InstallRecord r;
  r.DisplayName = "Quorvane";
  r.Publisher = "Ostrelle";
  r.URLInfoAbout = QUORVANE_SETUP_WEBSITE;
  r.DisplayVersion = std::string(core::Version());
  r.InstallLocation = folder.string();
  r.DisplayIcon = (folder / kIconFile).string();
  r.InstallDate = today();
  // Only the path is quoted; the options stay outside the quotes so that they are read as separate
  // arguments.
  r.UninstallString = uninstaller + " --uninstall";
  r.QuietUninstallString = uninstaller + " --uninstall --quiet";
  // Whole KiB only: 1536 bytes give 1, and anything under 1024 gives 0.
  r.EstimatedSize = program_size / 1024;
  return r;
}

core::Error WriteRecord(const InstallRecord& rec) {
  fs::path path = RecordPath();
  if (path.empty()) return core::Error::New("не удалось определить папку данных пользователя");
  std::error_code ec;
  // A folder that already exists is no error here, so a first install and an update take the same
  // way.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return core::Error::New(path.parent_path().string() + ": " + ec.message());
  return core::WriteFileAtomic(path, core::DumpJSONFile(toJSON(rec)));
}

std::optional<InstallRecord> ReadRecord() {
  fs::path path = RecordPath();
  if (path.empty()) return std::nullopt;
  auto text = core::ReadFile(path, 1 << 20);
  if (!text) return std::nullopt;
  auto v = core::ParseJSON(*text);
  if (!v || !v->is_object()) return std::nullopt;
  InstallRecord r;
  r.DisplayName = core::GetString(*v, "displayName");
  r.Publisher = core::GetString(*v, "publisher");
  r.URLInfoAbout = core::GetString(*v, "urlInfoAbout");
  r.DisplayVersion = core::GetString(*v, "displayVersion");
  r.InstallLocation = core::GetString(*v, "installLocation");
  r.DisplayIcon = core::GetString(*v, "displayIcon");
  r.InstallDate = core::GetString(*v, "installDate");
  r.UninstallString = core::GetString(*v, "uninstallString");
  r.QuietUninstallString = core::GetString(*v, "quietUninstallString");
  r.NoModify = core::GetBool(*v, "noModify");
  r.NoRepair = core::GetBool(*v, "noRepair");
  r.EstimatedSize = static_cast<std::uint64_t>(core::GetInt(*v, "estimatedSize"));
  return r;
}

core::Error RemoveRecord() {
  fs::path path = RecordPath();
  if (path.empty()) return {};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return core::Error::New(path.string() + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace quorvane::setup
