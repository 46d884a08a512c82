// Limits the system sets on the process.
#pragma once

#include <cstddef>

namespace quorvane::platform {

// Raises the number of files the process may hold open to the most the system allows it
// (sockets count as files); returns the number now in force.
std::size_t RaiseOpenFileLimit();

}  // namespace quorvane::platform
