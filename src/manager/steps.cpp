/*
 * Carries a report function inside the context, so that nested operations can announce their
 * stages without an extra parameter; with none set, reporting does nothing.
 */
#include "manager/steps.h"

#include "core/json.h"
#include "source/http/progress.h"

namespace quorvane::manager {

namespace {
struct stepsKey {
  using type = StepFunc;
};
}  // namespace

void to_json(nlohmann::ordered_json& j, const Step& s) {
  j = nlohmann::ordered_json::object();
  j["stage"] = s.Stage;
  core::PutOmitEmpty(j, "source", s.Source);
  core::PutOmitEmpty(j, "done", s.Done);
  core::PutOmitEmpty(j, "total", s.Total);
  core::PutOmitEmpty(j, "error", s.Error);
}

core::Context WithSteps(const core::Context& ctx, StepFunc fn) { return ctx.With<stepsKey>(std::move(fn)); }

void step(const core::Context& ctx, const std::string& stage, const std::string& site, std::int64_t done,
          std::int64_t total) {
  // Both checks are needed: the pointer is null when no function was set, and calling an empty
  // std::function throws.
  if (const StepFunc* fn = ctx.Value<stepsKey>(); fn && *fn) (*fn)(Step{stage, site, done, total});
}

core::Context downloadSteps(const core::Context& ctx, const std::string& site) {
  const StepFunc* fn = ctx.Value<stepsKey>();
  if (!fn || !*fn) return ctx;
  StepFunc report = *fn;
  // The callback holds its own copy of the function and site, so it does not depend on the
  // caller's variables. A negative total is reported as 0: 4096 of -1 becomes 4096 of 0.
  return source::WithProgress(ctx, [report, site](std::int64_t done, std::int64_t total) {
    report(Step{"download", site, done, total < 0 ? 0 : total});
  });
}

}  // namespace quorvane::manager
