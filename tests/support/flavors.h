// The game flavors of the table, picked by id in tests.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "wow/flavor.h"

namespace quorvane::testkit {

// The flavor with this id ("retail", "classic_era", ...); a test naming no such flavor throws.
inline const wow::Flavor& FlavorByID(std::string_view id) {
  for (const auto& f : wow::Flavors()) {
    if (f.ID == id) return f;
  }
  throw std::logic_error("no flavor " + std::string(id));
}

}  // namespace quorvane::testkit
