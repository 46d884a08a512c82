/*
 * Serves a JSON list of packages and a ZIP archive for each one through two routes registered on a
 * FakeSites. The route handlers and the object's own methods share one State and lock its mutex
 * before they touch it, so a test can add, remove or fail while server threads answer. Each list
 * entry links to DownloadURL, whose slug leads the second route back to the package, and Archive
 * gives a test the same bytes that route sends.
 */
#include "support/fake_tukui.h"

#include <algorithm>
#include <mutex>

#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"
#include "support/zip_builder.h"

namespace quorvane::testkit {

struct FakeTukui::State {
  mutable std::mutex mu;
  std::optional<Reply> failure;
  std::vector<TukuiPackage> packages;

  // The caller must hold mu and drop the pointer before releasing it, since Add and Remove can
  // move or destroy the element.
  const TukuiPackage* find(const std::string& slug) const {
    for (const auto& p : packages) {
      if (p.slug == slug) return &p;
    }
    return nullptr;
  }

  // Takes no lock, because both callers already hold mu and a std::mutex must not be locked twice
  // by one thread.
  static std::string archive(const TukuiPackage& p) {
    if (!p.zip.empty()) return p.zip;
    std::vector<ZipEntry> entries;
    for (const auto& dir : p.directories) {
      entries.push_back({.name = dir + "/" + dir + ".toc",
                         .data = "## Interface: 120105\n## Title: " + p.name + "\n## Version: " + p.version +
                                 "\n## X-Tukui-ProjectID: " + std::to_string(p.id) + "\n\n" + dir + ".lua\n"});
      entries.push_back({.name = dir + "/" + dir + ".lua", .data = "-- " + p.name + " " + p.version + "\n"});
    }
    for (auto& e : entries) e.mtime = kArchiveTime;  // the same bytes on every request
    return BuildZip(entries);
  }

  Reply list() const {
    std::lock_guard lock(mu);
    if (failure) return *failure;
    core::Json out = core::Json::array();
    for (const auto& p : packages) {
      // The sign of the id picks the page path: slug "elvui" gives /elvui with id -2, but
      // /addon/elvui with id 5.
      const std::string web = p.id < 0 ? "https://tukui.org/" + p.slug : "https://tukui.org/addon/" + p.slug;
      out.push_back({{"id", p.id},
                     {"slug", p.slug},
                     {"author", p.author},
                     {"name", p.name},
                     {"url", DownloadURL(p)},
                     {"version", p.version},
                     {"changelog_url", std::string("https://") + kHost + "/v1/changelog/" + p.slug},
                     {"ticket_url", ""},
                     {"git_url", ""},
                     {"patch", p.patch},
                     {"last_update", p.lastUpdate},
                     {"web_url", web},
                     {"donate_url", ""},
                     {"small_desc", p.smallDesc},
                     {"desc", p.desc},
                     {"screenshot_url", p.screenshot},
                     {"gallery_url", core::Json::array()},
                     {"logo_url", p.logo},
                     {"logo_square_url", p.logo},
                     {"directories", p.directories}});
    }
    return Reply{.body = core::DumpJSON(out)};
  }

  // /v1/download/<slug>/<token>: the package's current archive, whatever the token.
  Reply download(const FakeRequest& r) const {
    std::lock_guard lock(mu);
    auto parts = core::Split(r.Path, "/");  // "", "v1", "download", slug, token
    // The wildcard route also lets shorter and longer paths through, so the count is tested before
    // parts[3] is read.
    const TukuiPackage* p = parts.size() == 5 ? find(parts[3]) : nullptr;
    if (!p) return Reply{.status = 404, .body = R"({"message":"Addon not found"})"};
    return Reply{.body = archive(*p), .type = "application/zip"};
  }
};

FakeTukui::FakeTukui(FakeSites& sites) : state_(std::make_shared<State>()) {
  // FakeSites keeps the handlers and may outlive this object; with a weak pointer they then answer
  // 404 instead of using freed state.
  std::weak_ptr<State> weak = state_;
  sites.Route(kHost, kList, [weak](const FakeRequest&) {
    auto s = weak.lock();
    return s ? s->list() : Reply{.status = 404};
  });
  sites.Route(kHost, "/v1/download/*", [weak](const FakeRequest& r) {
    auto s = weak.lock();
    return s ? s->download(r) : Reply{.status = 404};
  });
}

FakeTukui::~FakeTukui() = default;

void FakeTukui::Add(TukuiPackage p) {
  std::lock_guard lock(state_->mu);
  for (auto& have : state_->packages) {
    if (have.slug == p.slug) {
      // Assigning over the old element keeps its place, so an updated package does not move to the
      // end of the list.
      have = std::move(p);
      return;
    }
  }
  state_->packages.push_back(std::move(p));
}

void FakeTukui::Remove(const std::string& slug) {
  std::lock_guard lock(state_->mu);
  std::erase_if(state_->packages, [&](const TukuiPackage& p) { return p.slug == slug; });
}

void FakeTukui::Fail(std::optional<Reply> reply) {
  std::lock_guard lock(state_->mu);
  state_->failure = std::move(reply);
}

std::string FakeTukui::DownloadURL(const TukuiPackage& p) {
  // The site makes a new token for every list; any of them serves the current archive.
  return std::string("https://") + kHost + "/v1/download/" + core::PathEscape(p.slug) + "/TESTTOKEN" +
         core::PathEscape(p.version);
}

std::string FakeTukui::Archive(const std::string& slug) const {
  std::lock_guard lock(state_->mu);
  const TukuiPackage* p = state_->find(slug);
  return p ? State::archive(*p) : std::string();
}

}  // namespace quorvane::testkit
