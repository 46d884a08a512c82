// The command line: nine flags in the usual single- or double-dash style.
#pragma once

#include <string>
#include <vector>

namespace quorvane::app {

struct Flags {
  int port = 0;
  bool browser = false;
  bool no_open = false;
  std::string data_dir;
  std::string web_dir;
  std::string link;
  bool minimized = false;
  bool autostart = false;
  int mcp_port = 47616;
  std::vector<std::string> positional;
};

struct ParseOutcome {
  enum Kind { Ok, Help, Bad } kind = Ok;
  std::string message;  // the error line for Bad
};

// Parses args (without the program name). Flags may be written -name or --name, values as
// -name=value or -name value, booleans bare or -name=true/false; parsing stops at the first
// argument that is not a flag, or after "--".
ParseOutcome ParseFlags(const std::vector<std::string>& args, Flags& out);
// The flag list, alphabetical, with help texts and defaults.
std::string Usage();
// The link to open: the link flag, else the first positional argument when it is a program link.
std::string LinkFrom(const Flags& f);

}  // namespace quorvane::app
