/*
 * Answers questions about the argument list by scanning it afresh on each call, so the functions
 * share no state and can be called in any order.
 */
#include "setup/args.h"

#include "core/strings.h"

namespace quorvane::setup {

bool Has(const std::vector<std::string>& args, std::string_view name) {
  for (const auto& a : args) {
    if (core::EqualFoldASCII(a, name)) return true;
  }
  return false;
}

std::string Value(const std::vector<std::string>& args, std::string_view name) {
  // Adding to i, not subtracting from the unsigned size, keeps an empty list from wrapping around.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (core::EqualFoldASCII(args[i], name)) return args[i + 1];
  }
  return {};
}

Mode ModeOf(const std::vector<std::string>& args) {
  if (Has(args, "--uninstall-run")) return Mode::UninstallRun;
  if (Has(args, "--uninstall")) return Mode::UninstallStart;
  if (Has(args, "/S") || Has(args, "--silent")) return Mode::Silent;
  return Mode::Wizard;
}

}  // namespace quorvane::setup
