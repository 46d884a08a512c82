/*
 * Turns folder names into lower-case keys and compares two names through them, unless a cheaper
 * ASCII comparison has already settled it.
 */
#include "wow/names.h"

#include "core/strings.h"

namespace quorvane::wow {

std::string FolderKey(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return core::ToLowerUnicode(name);
  }
  return core::ToLowerASCII(name);
}

bool SameFolderName(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && core::EqualFoldASCII(a, b)) return true;
  // Byte lengths may differ here, since lower-casing can change a character's UTF-8 length.
  return FolderKey(a) == FolderKey(b);
}

}  // namespace quorvane::wow
