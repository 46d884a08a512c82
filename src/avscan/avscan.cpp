// The scan result and the reading of a scanner's output, the same whatever the scanner.
#include "avscan/avscan.h"

#include <fmt/format.h>

#include <unordered_set>

#include "core/json.h"
#include "core/strings.h"

namespace quorvane::avscan {

std::string_view StatusText(Status s) {
  switch (s) {
    case Status::Clean: return "clean";
    case Status::Threat: return "threat";
    case Status::Failed: return "failed";
    // Leaves the switch for the shared return below, which also covers a value outside the
    // enumeration.
    case Status::Unavailable: break;
  }
  return "unavailable";
}

void to_json(nlohmann::ordered_json& j, const Result& r) {
  j = core::Json::object();
  core::PutOmitEmpty(j, "engine", r.Engine);
  j["status"] = StatusText(r.Status);
  core::PutOmitEmpty(j, "threats", r.Threats);
  core::PutOmitEmpty(j, "message", r.Message);
}

namespace detail {

std::vector<std::string> FoundNames(std::string_view output) {
  constexpr std::string_view kFound = " FOUND";
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const auto& raw : core::Split(output, "\n")) {
    std::string_view line = core::TrimSpace(raw);
    if (!line.ends_with(kFound)) continue;
    line.remove_suffix(kFound.size());
    // The path before the name may itself hold ": ", the name never does.
    auto colon = line.rfind(": ");
    if (colon == std::string_view::npos) continue;
    // "/tmp/a: b.zip: Eicar-Test FOUND" is split at its last ": " and gives "Eicar-Test".
    std::string name(core::TrimSpace(line.substr(colon + 2)));
    // insert copies the name before it is moved and reports false for a repeat, so names keep the
    // order of their first appearance.
    if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> CutNames(std::vector<std::string> names) {
  if (names.size() <= kMaxThreatNames) return names;
  // Counted before the resize drops the surplus: 13 names become the first 10 and "и ещё 3", 11
  // items in all.
  std::size_t rest = names.size() - kMaxThreatNames;
  names.resize(kMaxThreatNames);
  names.push_back(fmt::format("и ещё {}", rest));
  return names;
}

std::string LastLine(std::string_view output) {
  auto lines = core::Split(core::TrimSpace(output), "\n");
  // Walks backwards, so the first non-blank line met is the last one; blank output falls through
  // to the empty string.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto line = core::TrimSpace(*it);
    if (!line.empty()) return std::string(line);
  }
  return {};
}

}  // namespace detail

}  // namespace quorvane::avscan
