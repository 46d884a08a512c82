// The community catalogue is a CSV file from outside, read by our own reader: any text must give
// records or an error, never a crash. Whatever is read must read back the same after being
// written again with every field quoted (unless a value holds CR LF, which a quoted field reads
// as LF: "\r\r\n" in the text is a value's "\r\n"), and the catalogue built from it must hold only
// repositories and real project ids, each found again by its project id.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "source/github/catalogue.h"
#include "source/github/csv.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

bool readAll(std::string_view text, Records& out) {
  quorvane::source::CSVReader r(text);
  std::vector<std::string_view> fields;
  while (true) {
    auto got = r.Next(fields);
    if (!got) {
      if (got.error().text().empty()) __builtin_trap();
      return false;
    }
    if (!*got) return true;
    if (fields.empty()) __builtin_trap();
    out.emplace_back(fields.begin(), fields.end());
  }
}

std::string quoted(const Records& records) {
  std::string out;
  for (const auto& rec : records) {
    for (std::size_t i = 0; i < rec.size(); ++i) {
      if (i) out += ',';
      out += '"';
      for (char c : rec[i]) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Records records;
  auto crlf = [](const std::vector<std::string>& rec) {
    for (const auto& f : rec) {
      if (f.find("\r\n") != std::string::npos) return true;
    }
    return false;
  };
  if (readAll(text, records) && std::none_of(records.begin(), records.end(), crlf)) {
    Records again;
    if (!readAll(quoted(records), again) || again != records) __builtin_trap();
  }

  auto cat = quorvane::source::decodeCatalogue(text);
  if (!cat.ok()) return 0;
  for (const auto& row : (*cat)->rows) {
    if (!quorvane::source::validRepoID(row.FullName)) __builtin_trap();
    for (const auto& [site, id] : row.SameAs) {
      if (!quorvane::source::validSameID(site, id)) __builtin_trap();
      const auto* first = (*cat)->findSame(site, id);
      if (!first || first->SameAs.at(site) != id) __builtin_trap();
    }
  }
  return 0;
}
