/*
 * Finds the latest release of a project by asking the adapter of its site, and keeps the answer in
 * a map so that repeated look-ups within ten minutes skip the site. A second map holds the times
 * at which files were marked as waiting for moderation. Each map has its own mutex, and latest
 * holds neither while the adapter works.
 */
#include "manager/releases.h"

#include "core/strings.h"

namespace quorvane::manager {

namespace {

constexpr auto kCacheAge = std::chrono::seconds(600);
constexpr auto kWaitingFor = std::chrono::seconds(3600);

// The file id is part of the key, so a newer file of the same project does not count as waiting.
std::string wait_key(const source::Release& r) { return r.Source + "|" + core::ToLowerASCII(r.ID) + "|" + r.FileID; }

}  // namespace

Releases::Releases(const Sites& sites, std::shared_ptr<config::Store> store, const core::Clock& clock)
    : sites_(sites), store_(std::move(store)), clock_(clock) {}

source::Channel Releases::channel() const {
  return source::ParseChannel(core::ToLowerASCII(store_->Settings().Channel));
}

std::string Releases::cacheKey(const std::string& site, const std::string& id, source::Channel ch,
                               const std::string& flavor) {
  // Flavor and channel are in the key because either can change the answer: after a channel switch
  // in the settings, look-ups miss the old entries.
  return flavor + "|" + site + "|" + id + "|" + std::string(source::String(ch));
}

bool Releases::isVerdict(const core::Error& err) {
  return err.Is(source::ErrNotFound) || err.Is(source::ErrNoFile) || err.Is(source::ErrNoDownload);
}

void Releases::remember(const std::string& key, const source::LatestResult& outcome) {
  if (outcome.err && !isVerdict(outcome.err)) return;  // a passing failure must not stick
  std::lock_guard lock(cacheMu_);
  // Replaces an older entry and restarts its age.
  cache_[key] = cached_outcome{outcome, clock_.Now()};
}

bool Releases::cached(const std::string& key) const {
  std::lock_guard lock(cacheMu_);
  // Tests presence only, so an entry too old for latest to use still counts here.
  return cache_.count(key) > 0;
}

core::Result<std::string> Releases::project(const core::Context& ctx, const std::string& site,
                                            const std::string& id) const {
  ProjectID pid(id);
  // An id without the slug prefix comes back unchanged and no site is asked; "slug:foo" is
  // resolved as "foo".
  if (!pid.isSlug()) return id;
  auto resolver = sites_.as<source::SlugResolver>(site);
  if (!resolver) return core::Error::Of(source::ErrNotFound);
  return resolver->ResolveSlug(ctx, std::string(pid.slug()));
}

source::LatestResult Releases::latest(const core::Context& ctx, const std::string& site, const std::string& id,
                                      bool fresh, const wow::Install& install) {
  auto a = sites_.adapter(site);
  if (!a) return {{}, core::Error::New("неизвестный источник " + core::Quote(site))};
  const source::Channel ch = channel();
  const std::string key = cacheKey(site, id, ch, install.Flavor.ID);
  if (!fresh) {
    std::lock_guard lock(cacheMu_);
    // The comparison is strict: an entry 599 seconds old is served, one of exactly 600 is asked
    // for again.
    if (auto it = cache_.find(key); it != cache_.end() && clock_.Now() - it->second.at < kCacheAge) {
      return it->second.outcome;
    }
  }
  source::LatestResult out = a->Latest(ctx, id, install.Flavor, ch);
  // The caller gets the outcome even when remember declines to keep it.
  remember(key, out);
  return out;
}

void Releases::Forget() {
  std::lock_guard lock(cacheMu_);
  cache_.clear();
}

void Releases::markWaiting(const source::Release& r) {
  std::lock_guard lock(waitMu_);
  // Marking the same file again restarts its hour.
  waiting_[wait_key(r)] = clock_.Now();
}

bool Releases::isWaiting(const source::Release& r) const {
  // An empty release names no file, so it is never reported as waiting.
  if (r == source::Release{}) return false;
  std::lock_guard lock(waitMu_);
  auto it = waiting_.find(wait_key(r));
  // An expired mark stays in the map but no longer counts.
  return it != waiting_.end() && clock_.Now() - it->second < kWaitingFor;
}

std::string Releases::waitingText(const source::Release& r) const {
  const std::string site = sites_.name(r.Source);
  if (!r.Version.empty()) return "файл версии " + r.Version + " на " + site + " ещё не одобрен модераторами сайта";
  return "новый файл на " + site + " ещё не одобрен модераторами сайта";
}

}  // namespace quorvane::manager
