// The five site models on one FakeSites, filled from a scenario: a JSON object that names, per
// site, its projects, the key it accepts, its switches and its faults. A scenario may be applied
// again and again; each application adds or replaces what it names and leaves the rest.
//
//   {"latencyMs": 0,
//    "curseforge": {"key": "TEST-KEY", "refuseSearch": false, "refuseProjects": false,
//                   "fail": null, "latencyMs": 0,
//                   "projects": [{"id": 345678, "name": "Satchel Sorter", "slug": "satchel-sorter",
//                                 "folders": ["SatchelSorter"],
//                                 "files": [{"id": 7301234, "displayName": "v3.4.1", "types": [517]}]}],
//                   "remove": [345678]},
//    "wago":   {"key": "TEST-KEY", "projects": [{"id": "rNkq7z6L", "name": "Hotkey Halo", "slug": "hotkey-halo",
//                                              "files": {"retail": {"stable": {"label": "v2.8.3"}}}}]},
//    "wowi":   {"projects": [{"id": "24871", "name": "Quest Log Plus", "version": "r112",
//                             "compatibility": ["12.1.5"], "folders": ["QuestLogPlus"]}]},
//    "tukui":  {"packages": [{"id": -2, "slug": "elvui", "name": "ElvUI", "version": "16.01",
//                             "patch": ["12.1.5"], "directories": ["ElvUI", "ElvUI_Options"]}]},
//    "github": {"token": "", "rateLimited": 0,
//               "catalogue": [{"fullName": "owner/Repo", "flavors": "mainline", "wowiId": "24871"}],
//               "repos": [{"fullName": "owner/Repo",
//                          "releases": [{"tag": "v1.0", "assets": [{"name": "Repo-v1.0.zip", "folders": ["Repo"]}],
//                                        "releaseJson": {"Repo-v1.0.zip": ["mainline"]}}]}]}}
//
// A fault ("fail") takes the place of the site's API answers (Tukui: its list; Wago: its
// downloads too, which come from the same host): one of the words "garbage",
// "html", "empty", "truncated" (a JSON text cut in the middle), "cut" (the connection drops in
// the middle of the body), a status number, or {"status", "body", "type"}; null ends it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>

#include "support/fakesites.h"

namespace quorvane::testkit {

class FakeCurseForge;
class FakeWago;
class FakeWoWInterface;
class FakeTukui;
class FakeGitHub;

class FakeScenario {
 public:
  explicit FakeScenario(FakeSites& sites);
  ~FakeScenario();
  FakeScenario(const FakeScenario&) = delete;
  FakeScenario& operator=(const FakeScenario&) = delete;

  // Applies a scenario; an empty text on success, else what is wrong with it.
  std::string Apply(const nlohmann::json& scenario);

  FakeCurseForge& CurseForge();
  FakeWago& Wago();
  FakeWoWInterface& WoWInterface();
  FakeTukui& Tukui();
  FakeGitHub& GitHub();

  // The reply of a fault as a scenario names it (see above); nothing for null. An unknown fault
  // throws std::runtime_error.
  static std::optional<Reply> Fault(const nlohmann::json& fail);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::testkit
