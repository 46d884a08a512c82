// The program's entry: parse the command line, run, and turn the outcome into an exit status.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/flags.h"
#include "app/run.h"
#include "core/context.h"
#include "core/endpoints.h"
#include "platform/signals.h"

using namespace quorvane;

int main(int argc, char** argv) {
  // Without TZ the C library reads the zone file again on every local-time conversion (zip
  // archives convert one per entry); name the system zone once, before any thread starts.
  if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  app::Flags flags;
  auto parsed = app::ParseFlags(args, flags);
  if (parsed.kind == app::ParseOutcome::Help) {
    std::fputs(app::Usage().c_str(), stderr);
    return 0;
  }
  if (parsed.kind == app::ParseOutcome::Bad) {
    std::fputs((parsed.message + "\n" + app::Usage()).c_str(), stderr);
    return 2;
  }

  const core::Context interrupt = platform::StopContext();

  auto endpoints = core::Endpoints::FromEnvironment();
  if (!endpoints) {
    std::fputs(("Quorvane: " + endpoints.error().text() + "\n").c_str(), stderr);
    return 1;
  }
  core::SetEndpoints(std::move(*endpoints));

  app::RunOptions o;
  o.port = flags.port;
  o.mcp_port = flags.mcp_port;
  o.browser = flags.browser;
  o.no_open = flags.no_open;
  o.minimized = flags.minimized;
  o.autostart = flags.autostart;
  o.data_dir = flags.data_dir;
  o.web_dir = flags.web_dir;
  o.link = app::LinkFrom(flags);
  int status = 0;
  if (core::Error err = app::run(o, interrupt)) {
    std::fputs(("Quorvane: " + err.text() + "\n").c_str(), stderr);
    status = 1;
  }
  // Background tasks (the server's workers, watches) end with the process; they are not torn
  // down one by one, so nothing may run static destructors under them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
