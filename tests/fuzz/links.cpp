// Program links and page addresses come from web pages: any text must give a result or one of
// the link errors, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "manager/links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto link = quorvane::manager::ParseLink(text);
  if (link.ok() && link->Source.empty()) __builtin_trap();
  if (!link.ok() && link.error().text().empty()) __builtin_trap();
  (void)quorvane::manager::linkFromPage(text);
  (void)quorvane::manager::curseSlug(text);
  (void)quorvane::manager::wowiProject(text);
  (void)quorvane::manager::githubPageRepo(text);
  return 0;
}
