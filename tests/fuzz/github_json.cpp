// GitHub's answers (a repository, a release list, the packager's release.json) through the real
// readers: any bytes give records or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.h"
#include "source/github/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  auto v = core::ParseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  auto repo = source::readRepo(*v);
  auto releases = source::readReleases(*v);
  auto files = source::readReleaseJSON(*v);
  for (const auto& r : releases) {
    for (const auto& a : r.Assets) (void)a.Name.size();
  }
  (void)repo.FullName.size();
  (void)files.Releases.size();
  return 0;
}
