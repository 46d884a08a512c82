/*
 * Hands out one constant set of names, built on the first call and shared by later callers until
 * the process ends.
 */
#include "platform/programs.h"

namespace quorvane::platform {

const ProgramFiles& OwnFiles() {
  // Programs carry no extension here.
  static const ProgramFiles files{
      .Program = "quorvane",
      .Uninstaller = "uninstall",
      .SetupPattern = "^Quorvane-Setup-[0-9][0-9.]*$",
      .SetupPrefix = "Quorvane-Setup-",
      .SetupMark = "",
  };
  return files;
}

}  // namespace quorvane::platform
