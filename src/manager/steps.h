// Progress of long operations: named stages reported through a function carried in the context.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include "core/context.h"

namespace quorvane::manager {

// One progress report. Stages of an installation in order: "find", "wait", "download", "check",
// "unpack", "replace"; a restore from a backup: "wait", "copy", "replace". An operation whose
// request does not wait for it (an import's installations) ends with "done" or "failed".
struct Step {
  std::string Stage;
  std::string Source;  // site id; empty for a local archive
  std::int64_t Done = 0;
  std::int64_t Total = 0;
  std::string Error{};  // why a "failed" operation failed; left out of JSON when empty

  friend bool operator==(const Step&, const Step&) = default;
};
void to_json(nlohmann::ordered_json& j, const Step& s);

using StepFunc = std::function<void(const Step&)>;

// A context whose operations report their steps to fn.
core::Context WithSteps(const core::Context& ctx, StepFunc fn);
// Reports a step when the context carries a step function.
void step(const core::Context& ctx, const std::string& stage, const std::string& site, std::int64_t done = 0,
          std::int64_t total = 0);
// With a step function: a context whose downloads report stage "download" for the site.
core::Context downloadSteps(const core::Context& ctx, const std::string& site);

}  // namespace quorvane::manager
