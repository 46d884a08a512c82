/*
 * Lifts the soft open-file limit to the hard one and reports what holds afterwards: 1024 when it
 * cannot be read, 1048576 when it is unlimited.
 */
#include <sys/resource.h>

#include "platform/limits.h"

namespace quorvane::platform {

std::size_t RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur != lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(1) << 20 : static_cast<std::size_t>(lim.rlim_cur);
}

}  // namespace quorvane::platform
