/*
 * Turns the command-line arguments into a Flags value and builds the help text. One table, kDefs,
 * drives both: ParseFlags looks each name up there to learn how its value is read, then the setter
 * for that type stores it in the matching field, while Usage prints the same rows. LinkFrom works
 * on the filled Flags, so it comes after a successful parse. A new flag therefore takes a table
 * row, a field in Flags and a branch in the setter of its type.
 */
#include "app/flags.h"
#include "platform/words.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>

#include "core/strings.h"

namespace quorvane::app {

namespace {

enum class Type { Bool, Int, String };

struct Def {
  const char* name;
  Type type;
  // Only Usage reads this text. The value in effect is the initializer in Flags, so the two must
  // be changed together.
  const char* def;  // default as shown
  std::string_view help;
};

// Registered in this order; listed alphabetically. Two texts name the desktop in its own words.
const Def kDefs[] = {
    {"port", Type::Int, "0", "local port for the interface (0 picks a free one)"},
    {"browser", Type::Bool, "false", "open the interface in the default browser instead of a window"},
    {"no-open", Type::Bool, "false", "only start the local server, do not open anything"},
    {"data-dir", Type::String, "", "folder for settings and cache (default: per-user)"},
    {"web-dir", Type::String, "", "serve the interface from this folder (development)"},
    {"link", Type::String, "", platform::DesktopWords().LinkFlagHelp},
    {"minimized", Type::Bool, "false", "open the window in the tray, or minimized (a restart after an update)"},
    {"autostart", Type::Bool, "false", platform::DesktopWords().AutostartFlagHelp},
    {"mcp-port", Type::Int, "47616", "loopback port of the MCP server for AI assistants (0: none)"},
};

// Spellings are matched exactly, so "tRUE" is refused; out is then left untouched.
bool parse_bool(const std::string& s, bool& out) {
  static const char* truthy[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* falsy[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : truthy) {
    if (s == t) return out = true, true;
  }
  for (const char* f : falsy) {
    if (s == f) return out = false, true;
  }
  return false;
}

// Integers as the flag syntax allows them: an optional sign, then decimal, or 0x/0o/0b/0 prefixes.
bool parse_int(const std::string& text, int& out, std::string& why) {
  // Underscores are dropped, so "1_000" reads as 1000; the check for doubled ones below needs the
  // original text.
  std::string s;
  for (char c : text) {
    if (c != '_') s += c;
  }
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int base = 10;
  // A lone "0" must stay a decimal digit rather than become a prefix. "010" reads as 8, "0x1F" as
  // 31, and a bare "0x" leaves no digits and fails below.
  if (s.size() - i > 1 && s[i] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
    if (p == 'x')
      base = 16, i += 2;
    else if (p == 'o')
      base = 8, i += 2;
    else if (p == 'b')
      base = 2, i += 2;
    else
      base = 8, i += 1;
  }
  why = "parse error";
  if (i >= s.size() || text.find("__") != std::string::npos) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'z') ? c - 'a' + 10 : 99;
    if (d >= base) return false;
    v = v * base + d;
    // Allowing one past INT_MAX lets the digits of -2147483648 through. Stopping there also keeps
    // v * base + d far from overflowing, since v is at most 2^31 before each step.
    if (v > static_cast<long long>(INT_MAX) + 1) {
      why = "value out of range";
      return false;
    }
  }
  if (neg) v = -v;
  // 2147483648 without a minus passes the loop and is refused here.
  if (v > INT_MAX || v < INT_MIN) {
    why = "value out of range";
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

// A name without a branch is ignored silently, here and in the two setters below.
void set_string(Flags& f, const std::string& name, const std::string& v) {
  if (name == "data-dir")
    f.data_dir = v;
  else if (name == "web-dir")
    f.web_dir = v;
  else if (name == "link")
    f.link = v;
}

void set_bool(Flags& f, const std::string& name, bool v) {
  if (name == "browser")
    f.browser = v;
  else if (name == "no-open")
    f.no_open = v;
  else if (name == "minimized")
    f.minimized = v;
  else if (name == "autostart")
    f.autostart = v;
}

void set_int(Flags& f, const std::string& name, int v) {
  if (name == "port")
    f.port = v;
  else if (name == "mcp-port")
    f.mcp_port = v;
}

}  // namespace

std::string Usage() {
  std::vector<const Def*> defs;
  for (const auto& d : kDefs) defs.push_back(&d);
  std::sort(defs.begin(), defs.end(), [](const Def* a, const Def* b) { return std::string_view(a->name) < b->name; });
  std::string out = "Usage of quorvane:\n";
  for (const Def* d : defs) {
    out += "  -";
    out += d->name;
    if (d->type == Type::Int) out += " int";
    if (d->type == Type::String) out += " string";
    out += "\n    \t";
    out += d->help;
    // Defaults that amount to zero, false or empty are left out: mcp-port shows "(default 47616)",
    // port shows nothing.
    bool shown = (d->type == Type::Int && std::string_view(d->def) != "0") || (d->type == Type::String && *d->def) ||
                 (d->type == Type::Bool && std::string_view(d->def) == "true");
    if (shown) out += std::string(" (default ") + (d->type == Type::String ? core::Quote(d->def) : d->def) + ")";
    out += "\n";
  }
  return out;
}

// Fields are written as the flags are read, so a repeated flag keeps its last value and a Bad
// outcome may leave earlier flags set. The positional arguments are filled in only on success.
ParseOutcome ParseFlags(const std::vector<std::string>& args, Flags& out) {
  std::size_t i = 0;
  auto bad = [](std::string msg) { return ParseOutcome{ParseOutcome::Bad, std::move(msg)}; };
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    // An empty argument or a lone "-" is not a flag; it becomes the first positional argument.
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return bad("bad flag syntax: " + s);
    bool has_value = false;
    std::string value;
    // Only the first "=" splits, so "-link=a=b" gives the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const Def* def = nullptr;
    for (const auto& d : kDefs) {
      if (name == d.name) def = &d;
    }
    if (!def) {
      if (name == "h" || name == "help") return {ParseOutcome::Help, ""};
      return bad("flag provided but not defined: -" + name);
    }
    // A boolean never takes the next argument: "-browser false" turns browser on, and "false" then
    // ends the flags as a positional argument.
    if (def->type == Type::Bool) {
      bool v = true;
      if (has_value && !parse_bool(value, v)) {
        return bad("invalid boolean value " + core::Quote(value) + " for -" + name + ": parse error");
      }
      set_bool(out, name, v);
      continue;
    }
    // The next argument is taken even when it starts with a dash: "-data-dir -browser" sets
    // data_dir to "-browser".
    if (!has_value) {
      if (i + 1 >= args.size()) return bad("flag needs an argument: -" + name);
      value = args[++i];
    }
    if (def->type == Type::Int) {
      int v = 0;
      std::string why;
      if (!parse_int(value, v, why)) {
        return bad("invalid value " + core::Quote(value) + " for flag -" + name + ": " + why);
      }
      set_int(out, name, v);
    } else {
      set_string(out, name, value);
    }
  }
  out.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

// The scheme is compared without regard to ASCII case, but the argument is returned as it was
// typed.
std::string LinkFrom(const Flags& f) {
  if (!f.link.empty()) return f.link;
  if (!f.positional.empty() && core::ToLowerASCII(f.positional[0]).starts_with("quorvane:")) return f.positional[0];
  return {};
}

}  // namespace quorvane::app
