#include "manager/appupdate.h"

#include <re2/re2.h>

#include <chrono>
#include <fstream>

#include "core/crypto.h"
#include "core/endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"
#include "core/version.h"
#include "manager/manager.h"
#include "manager/version.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/programs.h"

namespace quorvane::manager {

namespace fs = std::filesystem;

namespace {

constexpr auto kDocumentLimit = std::chrono::seconds(20);
constexpr std::int64_t kMaxSetupSize = 104'857'600;  // 100 MiB
constexpr std::string_view kReleasesPath = "/releases/";

// The update site's address as configured, without a trailing "/".
std::string siteBase() {
  std::string base = core::GetEndpoints().AppUpdate;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// A version newer than `own`: any text that `own` is not the same as or newer than, so a
// version without numbers counts as newer.
bool newerThan(std::string_view version, std::string_view own) {
  return !version.empty() && !newerOrSame(own, version);
}

// Members of an entry read the way a strict decoder reads them: absent or null is empty, any
// other type fails the whole list.
bool readText(const core::Value& entry, std::string_view key, std::string& out) {
  const core::Value* v = core::FindFold(entry, key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool readChange(const core::Value& v, AppChanges& out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  if (!readText(v, "version", out.Version) || !readText(v, "date", out.Date)) return false;
  const core::Value* items = core::FindFold(v, "items");
  if (!items || items->is_null()) return true;
  if (!items->is_array()) return false;
  for (const auto& item : *items) {
    if (item.is_null()) {
      out.Items.emplace_back();
    } else if (item.is_string()) {
      out.Items.push_back(item.get<std::string>());
    } else {
      return false;
    }
  }
  return true;
}

std::vector<AppChanges> readChanges(const core::Value* v) {
  if (!v || !v->is_array()) return {};
  std::vector<AppChanges> out;
  for (const auto& entry : *v) {
    AppChanges c;
    if (!readChange(entry, c)) return {};
    out.push_back(std::move(c));
  }
  return out;
}

std::string text(const core::Value& doc, std::string_view key) {
  const core::Value* v = core::FindFold(doc, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool isSetupName(std::string_view name) {
  static const RE2 pattern(std::string(platform::OwnFiles().SetupPattern), RE2::Quiet);
  return RE2::FullMatch(name, pattern);
}

// Setup programs and unfinished downloads of them, left by earlier updates.
bool isSetupLeftover(std::string_view name) {
  const auto& files = platform::OwnFiles();
  if (!name.starts_with(files.SetupPrefix)) return false;
  return name.substr(files.SetupPrefix.size()).find(files.SetupMark) != std::string_view::npos;
}

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

void to_json(core::Json& j, const AppChanges& c) {
  j = core::Json{{"version", c.Version}};
  core::PutOmitEmpty(j, "date", c.Date);
  j["items"] = c.Items;
}

void to_json(core::Json& j, const AppRelease& r) {
  j = core::Json{{"current", r.Current}, {"latest", r.Latest}};
  core::PutOmitEmpty(j, "date", r.Date);
  j["newer"] = r.Newer;
  j["page"] = r.Page;
  core::PutOmitEmpty(j, "installer", r.Installer);
  core::PutOmitEmpty(j, "sha256", r.SHA256);
  core::PutOmitEmpty(j, "size", r.Size);
  core::PutOmitEmpty(j, "notes", r.Notes);
  j["changes"] = core::Json::array();
  for (const auto& c : r.Changes) j["changes"].push_back(c);
}

AppDocument readAppDocument(const core::Value& doc) {
  AppDocument d;
  if (!doc.is_object()) return d;
  d.Version = text(doc, "version");
  d.Date = text(doc, "date");
  d.Installer = text(doc, "installer");
  d.InstallerSHA256 = text(doc, "installer_sha256");
  d.InstallerSize = core::FlexInt(core::FindFold(doc, "installer_size"));
  d.Notes = text(doc, "notes");
  d.Changes = readChanges(core::FindFold(doc, "changes"));
  return d;
}

AppRelease newAppRelease(std::string_view own, const AppDocument& doc) {
  AppRelease r;
  r.Current = std::string(own);
  r.Latest = doc.Version;
  r.Date = doc.Date;
  r.Newer = newerThan(doc.Version, own);
  r.Page = siteBase() + "/";
  r.Installer = doc.Installer;
  r.SHA256 = core::ToLowerASCII(doc.InstallerSHA256);
  r.Size = doc.InstallerSize;
  r.Notes = std::string(core::TrimSpace(doc.Notes));
  for (const auto& c : doc.Changes) {
    if (c.Items.empty() || !newerThan(c.Version, own)) continue;
    r.Changes.push_back(c);
  }
  return r;
}

core::Result<std::string> checkInstaller(const AppRelease& rel) {
  auto unexpected = [&] {
    return core::Error::New("сайт программы указал неожиданный адрес установщика " + core::Quote(rel.Installer));
  };
  auto u = core::URL::Parse(rel.Installer);
  auto site = core::URL::Parse(siteBase());
  if (!u || !site || u->Scheme != "https" || site->Host.empty() || !core::EqualFoldASCII(u->Host, site->Host) ||
      !u->Path.starts_with(kReleasesPath) || !u->RawQuery.empty() || u->ForceQuery) {
    return unexpected();
  }
  std::string name = u->Path.substr(u->Path.rfind('/') + 1);
  if (!isSetupName(name)) return unexpected();
  static const RE2 sha256("^[0-9a-f]{64}$", RE2::Quiet);
  if (!RE2::FullMatch(rel.SHA256, sha256)) {
    return core::Error::New("сайт программы не указал контрольную сумму установщика");
  }
  return name;
}

core::Result<fs::path> AppInstallDir() {
  auto self = platform::ExecutablePath();
  if (!self) return self.error();
  std::error_code ec;
  fs::path program = fs::canonical(*self, ec);
  if (ec) program = *self;
  const fs::path dir = program.parent_path();
  if (fs::is_regular_file(dir / platform::OwnFiles().Uninstaller, ec)) return dir;
  return core::Error::Format("программа запущена не из установленной копии ({}): обновите её установщиком с {}",
                             dir.string(), siteBase() + "/");
}

core::Result<std::string> fileSHA256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Error::Format("open {}: не удалось открыть файл", path.string());
  core::Hasher h(core::Digest::SHA256);
  std::string buf(256 * 1024, '\0');
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) h.Update(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) return core::Error::Format("read {}: ошибка чтения", path.string());
  return h.HexSum();
}

core::Error StartAppInstaller(const fs::path& setup, const fs::path& dir, bool minimized) {
  // Only a verified file is ever started, and only by its owner.
  std::error_code ec;
  fs::permissions(setup, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return core::SysError("chmod", setup.string(), ec);
  std::vector<std::string> argv{setup.string(), "--silent", "--dir", dir.string(), "--start"};
  if (minimized) argv.emplace_back("--minimized");
  return platform::StartDetached(argv);
}

core::Result<AppRelease> Manager::AppUpdate(const core::Context& ctx) {
  auto [limited, cancel] = core::WithTimeout(ctx, kDocumentLimit);
  core::Value doc;
  core::Error err = Client->GetJSON(limited, siteBase() + "/latest.json", source::Header{}, doc);
  cancel();
  if (err) return err;
  return newAppRelease(core::Version(), readAppDocument(doc));
}

core::Result<AppDownload> Manager::DownloadAppUpdate(const core::Context& ctx) {
  auto rel = AppUpdate(ctx);
  if (!rel) return core::Error::Wrap("сайт программы не ответил: ", rel.error());
  if (!rel->Newer) return core::Error::New("установлена последняя версия, " + std::string(core::Version()));
  auto name = checkInstaller(*rel);
  if (!name) return name.error();

  const fs::path dir = fs::path(Store->CacheDir) / "update";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::SysError("mkdir", dir.string(), ec);
  const fs::path target = dir / *name;
  // A setup program verified by an earlier run is used again.
  if (fs::is_regular_file(target, ec)) {
    if (auto sum = fileSHA256(target); sum && *sum == rel->SHA256) return AppDownload{*rel, target};
  }
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (isSetupLeftover(it->path().filename().string())) removeQuietly(it->path());
  }

  fs::path part = target;
  part += ".part";
  auto got = Client->Download(ctx, rel->Installer, source::Header{}, part, kMaxSetupSize);
  if (!got) {
    removeQuietly(part);
    return core::Error::Wrap("установщик не скачался: ", got.error());
  }
  auto checked = [&]() -> core::Error {
    auto sum = fileSHA256(part);
    if (!sum) return sum.error();
    if (rel->Size > 0 && got->Bytes != rel->Size) {
      return core::Error::Format("размер установщика {} байт, а сайт указал {}", got->Bytes, rel->Size);
    }
    if (*sum != rel->SHA256) return core::Error::New("контрольная сумма установщика не совпала с указанной на сайте");
    fs::rename(part, target, ec);
    if (ec) return core::SysError("rename", part.string(), ec);
    return {};
  }();
  if (checked) {
    removeQuietly(part);
    return checked;
  }
  return AppDownload{*rel, target};
}

}  // namespace quorvane::manager
