// What the unit tests' setup code is "built with": a small stand-in payload and library table.
#include "setup/install.h"
#include "setup/libraries.h"

namespace quorvane::setup {

const Build& ThisBuild() {
  static const Build build{.payload = "payload", .fault_injection = false};
  return build;
}

std::span<const LibraryPackage> PayloadLibraries() {
  static const LibraryPackage table[] = {
      {"libre2.so.9", "libre2-9"}, {"libcrypto.so.3", "libssl3"}, {"libssl.so.3", "libssl3"}};
  return table;
}

}  // namespace quorvane::setup
