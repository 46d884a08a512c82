/*
 * Both calls pass their text unchanged to the platform's default-program opener and return its
 * error.
 */
#include "server/shell.h"

#include "platform/process.h"

namespace quorvane::server {

core::Error openExternal(const std::string& address) { return platform::OpenWithDefault(address); }

core::Error openFolder(const std::string& folder) { return platform::OpenWithDefault(folder); }

}  // namespace quorvane::server
