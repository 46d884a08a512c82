// Progress of long operations, recorded under ids the page chooses and polled by the page.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/time.h"
#include "manager/steps.h"

namespace quorvane::server {

// Whether an operation id is acceptable: 1 to 40 ASCII letters, digits, "_" or "-".
bool validOpID(std::string_view id);

// The latest step of each operation; entries older than 10 minutes go when any step is recorded.
class opTracker {
 public:
  explicit opTracker(const core::Clock& clock = core::SystemClock()) : clock_(clock) {}
  void set(const std::string& id, const manager::Step& step);
  // The recorded steps of those ids that have one.
  std::map<std::string, manager::Step> get(const std::vector<std::string>& ids) const;
  // A context whose operation records its steps under op; ctx itself when op is not valid.
  core::Context track(const core::Context& ctx, const std::string& op);

 private:
  struct entry {
    manager::Step step;
    core::Time at;
  };
  const core::Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, entry> steps_;
};

// The ids of a progress query: valid pieces of the comma-separated list, at most 20.
std::vector<std::string> progressIDs(std::string_view ops);

}  // namespace quorvane::server
