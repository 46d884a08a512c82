// A site adapter for manager tests that answers from tables in memory and counts what it was
// asked (not to be confused with FakeSites, the HTTPS servers standing in for the real sites).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "source/source.h"
#include "wow/flavor.h"

namespace quorvane::testkit {

// Answers the manager's questions about releases and folders from public tables that a test fills
// beforehand, and records what was asked. Latest and LatestBatch read the same `latest` table, so
// a single entry serves both ways of asking. Calls may come from several threads: the atomics
// count them, and `mu` guards the look-ups in `latest` and the logs of ids. Tests write the tables
// without that lock, so they should do it while no call is running.
class TableSite : public source::Source, public source::FolderMatcher, public source::BatchSource {
 public:
  TableSite(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}

  std::string ID() const override { return id_; }
  std::string Name() const override { return name_; }
  std::pair<bool, std::string> Ready() const override { return {ready, reason}; }
  core::Result<std::vector<source::Addon>> Search(const core::Context&, const std::string&,
                                                  const wow::Flavor&) override {
    return std::vector<source::Addon>{};
  }
  source::LatestResult Latest(const core::Context&, const std::string& id, const wow::Flavor&,
                              source::Channel) override {
    int now = ++in_flight;
    int p = peak.load();
    // Raises peak to the highest number of calls seen at once. A failed exchange reloads p, so the
    // loop ends as soon as this call has stored its number or another has stored one at least as
    // high.
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    // Sleeps before taking the lock; under it the calls would queue up and their delays could not
    // overlap.
    if (delay.count()) std::this_thread::sleep_for(delay);
    --in_flight;
    std::lock_guard lock(mu);
    ++latest_calls[id];
    auto it = latest.find(id);
    if (it == latest.end()) return {{}, core::Error::Of(source::ErrNotFound)};
    return it->second;
  }
  core::Result<std::map<std::string, source::Addon>> MatchFolders(const core::Context&, const std::vector<std::string>&,
                                                                  const wow::Flavor&) override {
    ++match_calls;
    if (on_match) on_match();
    if (!matches_folders) return core::Error::New("matching is off");
    return folder_matches;
  }
  source::BatchResult LatestBatch(const core::Context&, const std::vector<std::string>& ids, const wow::Flavor&,
                                  source::Channel) override {
    ++batch_calls;
    source::BatchResult out;
    std::lock_guard lock(mu);
    for (const auto& id : ids) {
      batch_ids.push_back(id);
      auto it = latest.find(id);
      // An id in `gaps` gets neither a release nor an error, unlike in Latest, which knows nothing
      // of gaps.
      if (it == latest.end() || gaps.count(id)) continue;
      if (it->second.err) {
        out.Errors[id] = it->second.err;
        // A failed entry may still carry a release; the id is then in both maps.
        if (it->second.release != source::Release{}) out.Releases[id] = it->second.release;
      } else {
        out.Releases[id] = it->second.release;
      }
    }
    return out;
  }

  // A release of this site.
  source::Release Rel(const std::string& id, const std::string& version, const std::string& file_id = "") {
    source::Release r;
    r.Source = id_;
    r.ID = id;
    r.Name = "Addon " + id;
    r.Version = version;
    // Derived from the version, so "2.0" gives "f-2.0" and two versions get different file ids by
    // default.
    r.FileID = file_id.empty() ? "f-" + version : file_id;
    r.FileName = "Addon-" + version + ".zip";
    r.URL = "https://example.test/" + id_ + "/" + id;
    r.DownloadURL = r.URL + "/download";
    return r;
  }
  int Calls(const std::string& id) {
    std::lock_guard lock(mu);
    return latest_calls[id];
  }

  bool ready = true;
  std::string reason;
  bool matches_folders = true;
  std::function<void()> on_match;  // runs whenever folders are matched
  std::map<std::string, source::Addon> folder_matches;
  std::map<std::string, source::LatestResult> latest;
  std::set<std::string> gaps;  // ids the batch leaves out
  std::chrono::milliseconds delay{0};
  std::atomic<int> in_flight{0}, peak{0}, match_calls{0}, batch_calls{0};
  // Public because TableCatalogSite guards its own tables and logs with it too.
  std::mutex mu;
  std::map<std::string, int> latest_calls;
  std::vector<std::string> batch_ids;

 private:
  std::string id_, name_;
};

}  // namespace quorvane::testkit
