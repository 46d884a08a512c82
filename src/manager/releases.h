// Release look-ups: the latest release of a project for a flavor and the user's channel, kept for
// ten minutes when it is an answer worth keeping, and the memory of files the sites hold back for
// moderation.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "config/store.h"
#include "core/context.h"
#include "core/time.h"
#include "manager/sites.h"
#include "source/source.h"
#include "wow/detect.h"

namespace quorvane::manager {

// A project as a record names it: its id on the site, or for CurseForge the slug of its page
// ("slug:<slug>") until the site says which project that is.
class ProjectID {
 public:
  explicit ProjectID(std::string text) : text_(std::move(text)) {}
  static ProjectID FromSlug(std::string_view slug) { return ProjectID("slug:" + std::string(slug)); }
  bool isSlug() const { return text_.starts_with(kPrefix); }
  std::string_view slug() const { return isSlug() ? std::string_view(text_).substr(kPrefix.size()) : ""; }
  const std::string& text() const { return text_; }

 private:
  static constexpr std::string_view kPrefix = "slug:";
  std::string text_;
};

class Releases {
 public:
  Releases(const Sites& sites, std::shared_ptr<config::Store> store, const core::Clock& clock);

  source::Channel channel() const;
  static std::string cacheKey(const std::string& site, const std::string& id, source::Channel ch,
                              const std::string& flavor);
  // The latest release; `fresh` skips the cache (the answer is kept all the same).
  source::LatestResult latest(const core::Context& ctx, const std::string& site, const std::string& id, bool fresh,
                              const wow::Install& install);
  // The project id a record's id stands for (a slug is resolved by its site).
  core::Result<std::string> project(const core::Context& ctx, const std::string& site, const std::string& id) const;
  // Keeps an outcome unless it is a passing failure.
  void remember(const std::string& key, const source::LatestResult& outcome);
  bool cached(const std::string& key) const;
  // Not-found, no-file and no-download answers: facts about the project, worth keeping.
  static bool isVerdict(const core::Error& err);
  void Forget();

  // Files a site held back for moderation, remembered for an hour.
  void markWaiting(const source::Release& r);
  bool isWaiting(const source::Release& r) const;
  std::string waitingText(const source::Release& r) const;

 private:
  struct cached_outcome {
    source::LatestResult outcome;
    core::Time at;
  };
  const Sites& sites_;
  std::shared_ptr<config::Store> store_;
  const core::Clock& clock_;
  mutable std::mutex cacheMu_;
  std::map<std::string, cached_outcome> cache_;
  mutable std::mutex waitMu_;
  std::map<std::string, core::Time> waiting_;
};

}  // namespace quorvane::manager
