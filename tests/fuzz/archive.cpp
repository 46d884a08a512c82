// Archives come from addon sites and from the user's disk: any bytes must either fail to open or
// give roots with safe, distinct folder names, and a survey whose counts add up.
#include "archive/archive.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/strings.h"
#include "wow/flavor.h"

namespace {

using namespace quorvane;

// What a cleaned name may never be: absolute, with a colon, a backslash or an empty, "." or ".."
// element, or under "__MACOSX/".
void checkClean(const std::string& raw) {
  auto [clean, ok] = archive::detail::cleanName(raw);
  if (!ok) return;
  if (clean.empty() || clean.front() == '/' || clean.find(':') != std::string::npos ||
      clean.find('\\') != std::string::npos || clean.starts_with("__MACOSX/")) {
    __builtin_trap();
  }
  std::string body = clean.back() == '/' ? clean.substr(0, clean.size() - 1) : clean;
  for (const auto& elem : core::Split(body, "/")) {
    if (elem.empty() || elem == "." || elem == "..") __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  checkClean(bytes);
  (void)archive::SafeFolderName(bytes);

  auto r = archive::Reader::FromBytes(std::move(bytes));
  if (!r) return 0;
  for (const auto& e : r->Entries()) checkClean(e.Name);

  for (const auto* flavor : {&wow::Flavors()[1], &wow::Flavors()[3]}) {
    auto roots = archive::Inspect(*r, *flavor);
    if (!roots) {
      const std::string& t = roots.error().text();
      if (!t.starts_with("недопустимое имя папки аддона в архиве: \"") &&
          !t.starts_with("в архиве слишком много файлов (")) {
        __builtin_trap();
      }
      return 0;
    }
    std::unordered_set<std::string> names;
    std::string previous;
    for (const auto& root : *roots) {
      if (!archive::SafeFolderName(root.Name)) __builtin_trap();
      std::string key = core::ToLowerUnicode(root.Name);
      if (!names.insert(key).second || key < previous) __builtin_trap();
      previous = key;
      if (!root.prefix.empty() && root.prefix.back() != '/') __builtin_trap();
    }

    archive::Contents c = archive::Survey(*r, *roots);
    if (c.Files < 0 || c.Skipped < 0 || c.Size < 0) __builtin_trap();
    if (static_cast<std::size_t>(c.Files) + static_cast<std::size_t>(c.Skipped) > r->Count()) __builtin_trap();
    if (c.SkippedNames.size() !=
        std::min<std::size_t>(archive::kMaxSkippedNames, static_cast<std::size_t>(c.Skipped))) {
      __builtin_trap();
    }
    if (c.Risky.size() > static_cast<std::size_t>(c.Files)) __builtin_trap();
    for (const auto& risky : c.Risky) {
      std::string root = risky.substr(0, risky.find('/'));
      if (!names.contains(core::ToLowerUnicode(root)) || !archive::detail::isRisky(risky)) __builtin_trap();
    }

    std::string marker = archive::Unpackaged(*r, *roots);
    if (!marker.empty() && marker != "@project-version@" && marker != "@localization(\u2026)@") __builtin_trap();
  }
  return 0;
}
