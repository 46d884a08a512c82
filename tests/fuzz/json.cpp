// Every JSON text the program reads (site answers, request bodies, its own files) goes through one
// reader: any bytes must give a value or an error, never a crash, a hang or a value nested deeper
// than the limit; the records read from it must write back out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/store.h"
#include "core/json.h"
#include "source/source.h"

namespace {

int depth(const quorvane::core::Value& v) {
  int d = 0;
  if (v.is_array() || v.is_object()) {
    for (const auto& e : v) d = std::max(d, depth(e));
    ++d;
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto v = core::ParseJSON(text);
  if (!v) return 0;
  if (depth(*v) > core::kMaxJSONDepth) __builtin_trap();
  // What came in is text the program can write again (bytes that were not UTF-8 were replaced).
  (void)core::DumpJSON(core::Json::parse(v->dump()));
  config::Settings settings;
  config::State state;
  source::Addon addon;
  source::Release release;
  source::Details details;
  config::from_json(*v, settings);
  config::from_json(*v, state);
  source::from_json(*v, addon);
  source::from_json(*v, release);
  source::from_json(*v, details);
  (void)core::DumpJSONFile(core::Json(settings));
  (void)core::DumpJSONFile(core::Json(state));
  (void)core::DumpJSON(core::Json(addon));
  (void)core::DumpJSON(core::Json(release));
  (void)core::DumpJSON(core::Json(details));
  (void)core::GetString(*v, "name");
  (void)core::FlexInt(core::FindFold(*v, "ID"));
  (void)core::GetTime(*v, "date");
  return 0;
}
