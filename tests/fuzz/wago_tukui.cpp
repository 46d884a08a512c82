// Wago Addons and Tukui answers come from outside and go through our own readers: any text must
// give projects or an error, never a crash. What is read must keep the rules the adapters rely
// on: a chosen release has a download link and a channel the request admits (or, when none is
// admitted, any), every Tukui package has a slug and can be found by it, and every folder of
// the index names a package that installs it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "core/strings.h"
#include "source/source.h"
#include "source/tukui/tukui_list.h"
#include "source/wago/wago_model.h"
#include "wow/flavor.h"

namespace {

using namespace quorvane;
using source::Channel;

void checkWago(const source::wagoAddon& a) {
  for (const source::wagoReleases* list : {&a.Releases, &a.RecentRelease}) {
    for (const auto& r : *list) {
      if (r.DownloadLink.empty()) __builtin_trap();
    }
    for (Channel want : {Channel::Stable, Channel::Beta, Channel::Alpha}) {
      source::wagoPick p = source::pickWago(*list, want);
      if (list->empty() != (p.release == nullptr)) __builtin_trap();
      if (!p.release) continue;
      if (p.channel != source::wagoChannel(p.release->Key)) __builtin_trap();
      bool admitted = false;
      for (const auto& r : *list) admitted = admitted || source::wagoChannel(r.Key) <= want;
      if (admitted && p.channel > want) __builtin_trap();
      for (const auto& r : *list) {
        // Nothing among what was chosen from is newer than the choice.
        bool considered = !admitted || source::wagoChannel(r.Key) <= want;
        if (considered && r.Time > p.release->Time) __builtin_trap();
      }
    }
  }
  source::Addon out = source::addon(a);
  if (out.Source != "wago" || out.Compat != "yes") __builtin_trap();
}

void fuzzWago(const core::Value& doc) {
  if (auto search = source::decodeWagoSearch(doc)) {
    for (const auto& a : *search) checkWago(a);
  } else if (search.error().text().empty()) {
    __builtin_trap();
  }
  if (auto project = source::decodeWagoProject(doc)) {
    checkWago(*project);
  } else if (project.error().text().empty()) {
    __builtin_trap();
  }
}

void fuzzTukui(std::string_view text) {
  auto list = source::decodeTukuiList(text);
  if (!list.ok()) {
    if (list.error().text().empty()) __builtin_trap();
    return;
  }
  const source::tukuiList& l = **list;
  for (const auto& e : l.entries) {
    if (e.Slug.empty() || !l.find(e.Slug)) __builtin_trap();
    (void)e.updated();
    for (const auto& f : wow::Flavors()) {
      source::Addon a = source::addon(e, f);
      if ((a.Compat == "yes") != e.supports(f)) __builtin_trap();
    }
  }
  for (const auto& [key, at] : l.byDir) {
    for (std::uint32_t i : at) {
      if (i >= l.entries.size()) __builtin_trap();
      bool installs = false;
      for (const auto& d : l.entries[i].Directories) installs = installs || source::tukuiFolderKey(d) == key;
      if (!installs) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto doc = core::ParseJSON(text)) fuzzWago(*doc);
  (void)source::parseWagoTime(text);
  fuzzTukui(text);
  return 0;
}
