// The WoWInterface file list comes from outside and is walked by our own scanner before each
// member is parsed: any text must give a list or an error, never a crash. Whatever is accepted
// must be a JSON list for the general JSON library as well, with one entry per object member.
#include "source/wowi/wowi_list.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = quorvane::source::decodeFileList(text);
  if (!list.ok()) {
    if (list.error().text().empty()) __builtin_trap();
    return 0;
  }
  auto doc = quorvane::core::ParseJSON(text);
  if (!doc.ok() || !doc->is_array()) __builtin_trap();
  std::size_t objects = 0;
  for (const auto& m : *doc) objects += m.is_object() ? 1 : 0;
  if ((*list)->entries.size() != objects) __builtin_trap();
  for (const auto& e : (*list)->entries) {
    const auto* found = (*list)->find(e.UID);
    if (!e.UID.empty() && !found) __builtin_trap();
    for (auto dir : (*list)->dirs(e)) (void)(*list)->installing(quorvane::source::folderKey(dir));
  }
  return 0;
}
