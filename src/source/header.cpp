/*
 * Keeps fields in a flat list that is searched from the front, so repeated names can coexist. Add
 * appends without looking, while Set deletes every match and then appends, which moves a replaced
 * field to the end.
 */
#include "source/header.h"

#include <algorithm>

#include "core/strings.h"

namespace quorvane::source {

Header::Header(std::initializer_list<Field> fields) : fields_(fields) {}

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (core::EqualFoldASCII(k, name)) return v;
  }
  // A field with an empty value looks the same as a missing one here; Has tells them apart.
  return {};
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return core::EqualFoldASCII(f.first, name); });
}

void Header::Set(std::string name, std::string value) {
  // Must come before the next line, which moves name away.
  Del(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void Header::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return core::EqualFoldASCII(f.first, name); });
}

}  // namespace quorvane::source
