#include "config/store.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "platform/secret.h"

namespace quorvane::config {

namespace fs = std::filesystem;
using core::Error;
using core::Json;

namespace {

constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kStateFile = "state.json";
constexpr std::string_view kSecretPrefix = "dpapi:";

// Reads one of the two files into `record`. A missing or unreadable file leaves the record alone.
// A file that is not a JSON object is left alone too, but first copied to "<name>.broken": the
// next write replaces the file, and the user's only copy of a damaged record must not go with it.
template <typename T>
void load(const fs::path& path, T& record, std::vector<std::pair<fs::path, std::string>>& broken) {
  auto text = core::ReadFile(path);
  if (!text) return;
  auto j = core::ParseJSON(*text);
  if (j && j->is_object()) {
    from_json(*j, record);
    return;
  }
  if ((j && j->is_null()) || core::TrimSpace(*text).empty()) return;  // nothing worth keeping
  fs::path copy = path;
  copy += ".broken";
  broken.emplace_back(std::move(copy), std::move(*text));
}

// The plain token of a stored one: protected tokens are opened, tokens written before protection
// existed are used as they are. Empty when there is none or it cannot be opened.
std::string usableToken(const std::string& stored) {
  if (stored.empty()) return {};
  if (!stored.starts_with(kSecretPrefix)) return stored;
  auto plain = platform::Unprotect(stored);
  return plain ? *plain : std::string();
}

}  // namespace

void NormalizeSources(std::vector<std::string>& sources) {
  const auto& known = KnownSources();
  std::vector<std::string> out;
  std::set<std::string> kept;
  for (const auto& s : sources) {
    bool is_known = std::find(known.begin(), known.end(), s) != known.end();
    if (is_known && kept.insert(s).second) out.push_back(s);
  }
  for (const auto& s : known) {
    if (!kept.count(s)) out.push_back(s);
  }
  sources = std::move(out);
}

std::string InstallKey(std::string_view folder) { return core::ToLowerUnicode(platform::CleanPath(folder)); }

Store::Store(std::string dir, std::string cache_dir) : Dir(std::move(dir)), CacheDir(std::move(cache_dir)) {}

core::Result<std::shared_ptr<Store>> Store::Open(const std::string& dir) {
  fs::path settings_dir = dir;
  fs::path cache_dir;
  if (dir.empty()) {
    auto cfg = platform::ConfigHome();
    if (!cfg) return cfg.error();
    settings_dir = *cfg / "Quorvane";
    if (fs::path cache = platform::CacheHome(); !cache.empty()) cache_dir = cache / "Quorvane" / "cache";
  }
  if (cache_dir.empty()) cache_dir = settings_dir / "cache";
  for (const auto& d : {settings_dir, cache_dir}) {
    std::error_code ec;
    fs::create_directories(d, ec);
    if (ec) return Error::Format("mkdir {}: {}", d.string(), ec.message());
  }

  std::shared_ptr<Store> s(new Store(settings_dir.string(), cache_dir.string()));
  load(settings_dir / kSettingsFile, s->settings_, s->broken_);
  load(settings_dir / kStateFile, s->state_, s->broken_);
  NormalizeSources(s->settings_.Sources);
  if (s->settings_.Channel.empty()) s->settings_.Channel = "stable";
  return s;
}

// Both records change in memory only once their file was written: a failed write leaves the
// program with what is really on disk.
Error Store::writeSettingsLocked(const config::Settings& next) {
  if (Error err = claimedLocked()) return err;
  if (Error err = core::WriteFileAtomic(fs::path(Dir) / kSettingsFile, core::DumpJSONFile(Json(next)))) return err;
  settings_ = next;
  return {};
}

Error Store::writeStateLocked(const State& next) {
  if (Error err = claimedLocked()) return err;
  if (Error err = core::WriteFileAtomic(fs::path(Dir) / kStateFile, core::DumpJSONFile(Json(next)))) return err;
  state_ = next;
  return {};
}

Error Store::claimedLocked() const {
  if (!lock_) return Error::New("папка настроек " + Dir + " не закреплена за этой копией программы");
  return {};
}

Error Store::Claim() {
  std::lock_guard lock(mu_);
  if (lock_) return {};
  auto held = platform::FolderLock::Take(fs::path(Dir) / ".lock");
  if (!held) {
    if (held.error().Is(platform::ErrLockHeld)) {
      return Error::New("папку настроек " + Dir + " уже использует другая копия Quorvane");
    }
    return held.error();
  }
  lock_ = std::move(*held);
  // Damaged files found at open are kept beside themselves before anything replaces them.
  for (auto& [path, text] : broken_) (void)core::WriteFileAtomic(path, text);
  broken_.clear();
  return {};
}

Settings Store::Settings() const {
  std::lock_guard lock(mu_);
  config::Settings copy = settings_;
  copy.Keys.clear();
  return copy;
}

Error Store::Update(const std::function<void(config::Settings&)>& fn) {
  std::lock_guard lock(mu_);
  config::Settings next = settings_;
  fn(next);
  NormalizeSources(next.Sources);
  return writeSettingsLocked(next);
}

std::string Store::Key(std::string_view site) const {
  std::string stored;
  {
    std::lock_guard lock(mu_);
    auto it = settings_.Keys.find(std::string(site));
    if (it == settings_.Keys.end()) return {};
    stored = it->second;
  }
  auto plain = platform::Unprotect(stored);
  return plain ? *plain : std::string();
}

Error Store::SetKey(std::string_view site, std::string_view value) {
  std::string v(core::TrimSpace(value));
  std::string sealed;
  if (!v.empty()) {
    auto p = platform::Protect(v);
    if (!p) return p.error();
    sealed = std::move(*p);
  }
  return Update([&](config::Settings& s) {
    if (sealed.empty()) {
      s.Keys.erase(std::string(site));
    } else {
      s.Keys[std::string(site)] = sealed;
    }
  });
}

core::Result<std::string> Store::MCPToken() {
  std::string stored;
  {
    std::lock_guard lock(mu_);
    stored = settings_.MCPToken;
  }
  if (std::string token = usableToken(stored); !token.empty()) return token;

  auto fresh = core::RandomHex(24);
  if (!fresh) return fresh.error();
  auto sealed = platform::Protect(*fresh);
  if (!sealed) return sealed.error();

  std::lock_guard lock(mu_);
  // Another caller may have stored a token meanwhile: that one stays.
  if (std::string token = usableToken(settings_.MCPToken); !token.empty()) return token;
  config::Settings next = settings_;
  next.MCPToken = *sealed;
  NormalizeSources(next.Sources);
  if (Error err = writeSettingsLocked(next)) return err;
  return *fresh;
}

InstallState Store::Install(std::string_view folder) const {
  std::string key = InstallKey(folder);
  std::lock_guard lock(mu_);
  auto it = state_.Installs.find(key);
  return it == state_.Installs.end() ? InstallState{} : it->second;
}

Error Store::UpdateInstall(std::string_view folder, const std::function<void(InstallState&)>& fn) {
  std::string key = InstallKey(folder);
  std::lock_guard lock(mu_);
  State next = state_;
  fn(next.Installs[key]);
  return writeStateLocked(next);
}

}  // namespace quorvane::config
