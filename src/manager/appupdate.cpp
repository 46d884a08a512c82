// Asking the update site for the newest version of the program.
#include "manager/appupdate.h"

#include "manager/manager.h"

namespace quorvane::manager {

// The update site is not asked yet in this build: every caller hears that the update is not
// available (the page and the assistant show the text as they would show a failed check).
core::Result<AppRelease> Manager::AppUpdate(const core::Context& ctx) {
  if (core::Error err = ctx.Err()) return err;
  return core::Error::New(kAppUpdateUnavailable);
}

}  // namespace quorvane::manager
