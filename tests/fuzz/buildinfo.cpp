// The game's .build.info is read from whatever folder the user points at: any bytes must give a
// map (possibly empty) of cells, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "wow/detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& [product, version] : quorvane::wow::detail::parseBuildInfo(text)) {
    for (const std::string* cell : {&product, &version}) {
      if (cell->find_first_of("|\r\n") != std::string::npos) __builtin_trap();
    }
  }
  return 0;
}
