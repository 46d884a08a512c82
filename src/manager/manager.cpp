#include "manager/manager.h"

#include <filesystem>

#include "core/json.h"
#include "core/strings.h"
#include "core/version.h"
#include "source/wowi/wowi.h"

namespace quorvane::manager {

namespace {

constexpr auto kCacheAge = std::chrono::seconds(600);
constexpr auto kKeyCheckLimit = std::chrono::seconds(30);

bool needs_key(const std::string& site) { return site == "curseforge" || site == "wago"; }

}  // namespace

void to_json(nlohmann::ordered_json& j, const SourceInfo& s) {
  j = nlohmann::ordered_json::object();
  j["id"] = s.ID;
  j["name"] = s.Name;
  j["ready"] = s.Ready;
  core::PutOmitEmpty(j, "reason", s.Reason);
  j["enabled"] = s.Enabled;
  j["needsKey"] = s.NeedsKey;
  j["hasKey"] = s.HasKey;
}

std::unique_ptr<Manager> Manager::New(std::shared_ptr<config::Store> store) {
  auto client = source::NewClient(store->CacheDir, "Quorvane/" + std::string(core::kVersion));
  Sources_t adapters;
  // Each site joins here, in this order: CurseForge, Wago Addons, WoWInterface, Tukui, GitHub.
  adapters.emplace_back("wowi", source::NewWoWInterface(*client));
  return std::make_unique<Manager>(std::move(store), std::move(client), std::move(adapters));
}

Manager::Manager(std::shared_ptr<config::Store> store, std::unique_ptr<source::Client> client, Sources_t adapters,
                 const core::Clock& clock)
    : Store(std::move(store)), Client(std::move(client)), clock_(clock), sources_(std::move(adapters)) {}

std::shared_ptr<source::Source> Manager::adapter(const std::string& site) const {
  for (const auto& [id, a] : sources_) {
    if (id == site) return a;
  }
  return nullptr;
}

Manager::siteView Manager::sites() const {
  config::Settings s = Store->Settings();
  siteView v;
  for (std::size_t i = 0; i < s.Sources.size(); ++i) {
    const std::string& id = s.Sources[i];
    v.prio.emplace(id, static_cast<int>(i));
    auto a = adapter(id);
    if (!a) continue;
    SourceInfo info;
    info.ID = id;
    info.Name = a->Name();
    std::tie(info.Ready, info.Reason) = a->Ready();
    info.Enabled = std::find(s.Disabled.begin(), s.Disabled.end(), id) == s.Disabled.end();
    info.NeedsKey = needs_key(id);
    v.infos.push_back(std::move(info));
  }
  return v;
}

bool Manager::siteView::usable(const std::string& site) const {
  return std::any_of(infos.begin(), infos.end(),
                     [&](const SourceInfo& i) { return i.ID == site && i.Enabled && i.Ready; });
}

std::string Manager::siteView::why(const std::string& site) const {
  for (const auto& info : infos) {
    if (info.ID != site) continue;
    if (!info.Enabled) return "отключён в настройках";
    if (!info.Reason.empty()) return info.Reason;
    break;
  }
  return "недоступен";
}

int Manager::siteView::position(const std::string& site) const {
  auto it = prio.find(site);
  return it == prio.end() ? 0 : it->second;
}

std::vector<SourceInfo> Manager::Sources() const {
  auto infos = sites().infos;
  // Only the settings view needs this: it opens every stored key.
  for (auto& info : infos) info.HasKey = !Store->Key(info.ID).empty();
  return infos;
}

std::vector<std::shared_ptr<source::Source>> Manager::usable() const {
  std::vector<std::shared_ptr<source::Source>> out;
  for (const auto& info : sites().infos) {
    if (info.Enabled && info.Ready) out.push_back(adapter(info.ID));
  }
  return out;
}

bool Manager::isUsable(const std::string& site) const { return sites().usable(site); }

std::string Manager::whyUnusable(const std::string& site) const { return sites().why(site); }

std::string Manager::sourceName(const std::string& site) const {
  auto a = adapter(site);
  return a ? a->Name() : site;
}

std::map<std::string, int> Manager::priorities() const { return sites().prio; }

std::vector<wow::Install> Manager::Installs() const {
  config::Settings s = Store->Settings();
  std::vector<std::string> roots;
  std::string root = wow::NormalizeRoot(s.WoWRoot);
  if (!s.WoWRoot.empty() && !root.empty() && !wow::Installs(root).empty()) {
    roots.push_back(root);
  } else {
    roots = wow::FindRoots();
  }
  std::vector<wow::Install> out;
  for (const auto& r : roots) {
    for (auto& inst : wow::Installs(r)) {
      bool seen = std::any_of(out.begin(), out.end(), [&](const wow::Install& o) {
        return core::ToLowerUnicode(o.Dir) == core::ToLowerUnicode(inst.Dir);
      });
      if (!seen) out.push_back(std::move(inst));
    }
  }
  return out;
}

std::optional<wow::Install> Manager::choose(const std::vector<wow::Install>& installs, std::string_view client) {
  if (installs.empty()) return std::nullopt;
  if (!client.empty()) {
    for (const auto& i : installs) {
      if (core::EqualFoldASCII(i.Client, client)) return i;
    }
  }
  for (const auto& i : installs) {
    if (i.Flavor.ID == "forever") return i;
  }
  return installs.front();
}

core::Result<wow::Install> Manager::Current() {
  auto installs = Installs();
  std::string wanted = Store->Settings().Client;
  auto chosen = choose(installs, wanted);
  std::lock_guard lock(lastMu_);
  if (last_ && (wanted.empty() || core::EqualFoldASCII(wanted, last_->Client))) {
    bool found_again = std::any_of(installs.begin(), installs.end(), [&](const wow::Install& i) {
      return core::ToLowerUnicode(i.Dir) == core::ToLowerUnicode(last_->Dir);
    });
    std::error_code ec;
    // A client that discovery no longer finds stays current while its folder is still there.
    if (!found_again && std::filesystem::is_directory(last_->AddOnsDir, ec)) return *last_;
  }
  if (chosen) {
    last_ = chosen;
    return *chosen;
  }
  return core::Error::Of(ErrNoClient);
}

source::Channel Manager::channel() const { return source::ParseChannel(core::ToLowerASCII(Store->Settings().Channel)); }

std::string Manager::cacheKey(const std::string& site, const std::string& id, source::Channel ch,
                              const std::string& flavor) {
  return flavor + "|" + site + "|" + id + "|" + std::string(source::String(ch));
}

bool Manager::isVerdict(const core::Error& err) {
  return err.Is(source::ErrNotFound) || err.Is(source::ErrNoFile) || err.Is(source::ErrNoDownload);
}

void Manager::remember(const std::string& key, const source::LatestResult& outcome) {
  if (outcome.err && !isVerdict(outcome.err)) return;  // a passing failure must not stick
  std::lock_guard lock(cacheMu_);
  cache_[key] = cached{outcome, clock_.Now()};
}

source::LatestResult Manager::latest(const core::Context& ctx, const std::string& site, const std::string& id,
                                     bool fresh, const wow::Install& install) {
  auto a = adapter(site);
  if (!a) return {{}, core::Error::New("неизвестный источник " + core::Quote(site))};
  source::Channel ch = channel();
  std::string key = cacheKey(site, id, ch, install.Flavor.ID);
  if (!fresh) {
    std::lock_guard lock(cacheMu_);
    if (auto it = cache_.find(key); it != cache_.end() && clock_.Now() - it->second.at < kCacheAge) {
      return it->second.outcome;
    }
  }
  source::LatestResult out = a->Latest(ctx, id, install.Flavor, ch);
  remember(key, out);
  return out;
}

core::Result<source::KeyStatus> Manager::CheckKey(const core::Context& ctx, const std::string& site) {
  auto a = adapter(site);
  if (!a) return core::Error::New("неизвестный источник " + core::Quote(site));
  auto* checker = dynamic_cast<source::KeyChecker*>(a.get());
  if (!checker) return source::KeyStatus{"none", "этому источнику ключ не нужен"};
  auto [limited, cancel] = core::WithTimeout(ctx, kKeyCheckLimit);
  source::KeyStatus status = checker->CheckKey(limited);
  cancel();
  return status;
}

void Manager::ForgetCache() {
  {
    std::lock_guard lock(cacheMu_);
    cache_.clear();
  }
  std::lock_guard lock(lastMu_);
  last_.reset();
}

}  // namespace quorvane::manager
