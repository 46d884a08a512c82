// The program's own update: what the update site offers against the running version.
#pragma once

#include <string>

namespace quorvane::manager {

struct AppRelease {
  std::string Current;  // the running version
  std::string Latest;   // the newest version the update site offers
  bool Newer = false;   // Latest is newer than Current
};

// Said while the program cannot update itself in this build.
inline constexpr const char* kAppUpdateUnavailable = "обновление программы недоступно";

}  // namespace quorvane::manager
