// Opening things in the user's desktop: web addresses in the default browser, folders in the
// file manager. Neither waits for the program it starts.
#pragma once

#include <string>

#include "core/error.h"

namespace quorvane::server {

core::Error openExternal(const std::string& address);
core::Error openFolder(const std::string& folder);

}  // namespace quorvane::server
