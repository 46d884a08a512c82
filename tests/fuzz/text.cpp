// Site descriptions are untrusted: whatever they hold, the plain-text helpers must end, stay
// within their length bound and never touch memory they do not own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/strings.h"
#include "source/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  using namespace quorvane;
  for (const source::PlainText& t : {source::HTMLText(in), source::BBCodeText(in), source::MarkdownText(in)}) {
    // tidy cuts at 6000 characters and appends one ellipsis.
    if (core::RuneCount(t.Text) > 6001) std::abort();
    for (const auto& p : t.Pictures) {
      if (p.empty()) std::abort();
    }
  }
  (void)source::unescapeHTML(in);
  return 0;
}
