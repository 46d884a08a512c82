// The setup program's entry: what it was built with, and which of its ways of running to take.
#include <signal.h>

#include <string>
#include <vector>

#include "setup/args.h"
#include "setup/install.h"
#include "setup/uninstall.h"
#include "setup/wizard.h"

#ifndef QUORVANE_SETUP_FAULT_INJECTION
#define QUORVANE_SETUP_FAULT_INJECTION false
#endif

// The carried program, placed into this file's object by the build (payload.S).
extern "C" const char quorvane_payload_begin[];
extern "C" const char quorvane_payload_end[];

namespace quorvane::setup {

const Build& ThisBuild() {
  static const Build build{
      .payload = std::string_view(quorvane_payload_begin,
                                  static_cast<std::size_t>(quorvane_payload_end - quorvane_payload_begin)),
      .fault_injection = QUORVANE_SETUP_FAULT_INJECTION,
  };
  return build;
}

}  // namespace quorvane::setup

int main(int argc, char** argv) {
  using namespace quorvane::setup;
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  CleanTempCopies();
  switch (ModeOf(args)) {
    case Mode::UninstallRun: return UninstallRun(args);
    case Mode::UninstallStart: return UninstallStart(args);
    case Mode::Silent: return RunSilent(args);
    case Mode::Wizard: return RunWizard();
  }
  return 0;
}
