// CurseForge's answers come from outside: whatever JSON they hold, every reader must give records
// or an error, and the rules applied to those records (file choice, versions, addon and release
// records, categories) must keep their promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "core/endpoints.h"
#include "core/json.h"
#include "source/curseforge/curseforge_decode.h"
#include "source/http/http.h"
#include "wow/flavor.h"

namespace {

using namespace quorvane;
using namespace quorvane::source;

// Parses the input once and hands the same document to each CurseForge decoder, so one input may
// satisfy several of them or none. Each mod that decodes goes on to rules(), which compares the
// chosen file, the addon record and the release records with the fields they were built from. A
// broken promise ends in check(), whose trap stops the process so that the fuzzer reports the
// input.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

void rules(const cfMod& mod) {
  const Header key{{"x-api-key", "KEY"}};
  for (const wow::Flavor& f : wow::Flavors()) {
    for (Channel ch : {Channel::Stable, Channel::Beta, Channel::Alpha}) {
      if (auto i = pickIndex(ch, mod, f)) {
        check(i->gameVersionTypeId == f.CurseTypeID);
        // Together with the type id above, this ties the pick both to the flavor and to this mod's
        // own index.
        check(std::any_of(mod.latestFilesIndexes.begin(), mod.latestFilesIndexes.end(),
                          [&](const cfIndex& x) { return x.fileId == i->fileId; }));
      }
    }
    Addon a = addon(mod, f);
    check(a.Compat == (pickIndex(Channel::Alpha, mod, f) ? "yes" : "no"));
    check(a.ID == std::to_string(mod.id));
  }
  for (const cfFile& file : mod.latestFiles) {
    LatestResult r = release(mod, file, key);
    // Holds both ways: an empty address must give ErrNoDownload, and a present one must not. The
    // file id below is checked in either case.
    check(r.err.Is(ErrNoDownload) == file.downloadUrl.empty());
    check(r.release.FileID == std::to_string(file.id));
    check(r.release.Header.empty() || onSite(r.release.DownloadURL, core::GetEndpoints().CurseForgeFileDomains));
    check(r.release.Version.size() <= std::max(file.displayName.size(), file.fileName.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = core::ParseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  const core::Value& answer = *doc;

  if (auto mod = decodeMod(answer)) {
    check(mod->id > 0);
    rules(*mod);
  }
  if (auto mods = decodeMods(answer)) {
    for (const cfMod& m : *mods) {
      check(m.id > 0);
      rules(m);
    }
  }
  if (auto page = decodeSearch(answer)) check(page->mods.size() <= page->returned);
  if (auto f = decodeFile(answer)) check(f->id > 0);
  if (auto files = decodeFiles(answer)) {
    for (const cfFile& f : *files) check(f.id > 0);
  }
  if (auto raw = decodeCategories(answer)) {
    auto cats = categories(*raw);
    std::set<std::string> ids;
    // All ids are gathered before any parent is looked up, since a parent may come after its
    // child.
    for (const Category& c : cats) ids.insert(c.ID);
    for (const Category& c : cats) check(c.Parent.empty() || ids.count(c.Parent));
  }
  (void)decodeDescription(answer);
  return 0;
}
