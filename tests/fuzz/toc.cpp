// .toc files come from addon archives and folders anyone can write: any bytes must give a record
// whose texts are trimmed and whose repository is a plain "owner/repo", never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "wow/toc.h"

namespace {

bool trimmed(const std::string& s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  return s.empty() || (!space(s.front()) && !space(s.back()));
}

bool plainRepo(const std::string& s) {
  if (s.empty()) return true;
  std::size_t slash = s.find('/');
  if (slash == 0 || slash == std::string::npos || slash + 1 == s.size()) return false;
  if (s.find('/', slash + 1) != std::string::npos) return false;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane::wow;
  std::string text(reinterpret_cast<const char*>(data), size);
  TOC t = ParseTOC(text);
  for (const std::string* s :
       {&t.Title, &t.Version, &t.Author, &t.Notes, &t.CurseID, &t.WagoID, &t.WoWIID, &t.TukuiID, &t.Website}) {
    if (!trimmed(*s)) __builtin_trap();
  }
  if (!plainRepo(t.GitHub) || !plainRepo(GitHubRepo(text))) __builtin_trap();
  for (const auto& d : t.Deps) {
    if (d.empty() || !trimmed(d)) __builtin_trap();
  }
  if (!trimmed(StripEscapes(text))) __builtin_trap();

  // The same bytes as a file name, and as every file of a folder.
  TOCName n = SplitTOCName(text);
  if (n.ok && n.base.size() + (n.suffix.empty() ? 0 : n.suffix.size() + 1) + 4 != text.size()) __builtin_trap();
  for (const auto& f : Flavors()) {
    PickedTOC p = PickTOC(
        "Foo", {"Foo.toc", "Foo_Mainline.toc", "Foo_Classic.toc", text},
        [&](const std::string&) { return quorvane::core::Result<std::string>(text); }, f);
    if (!p.toc) __builtin_trap();
  }
  return 0;
}
