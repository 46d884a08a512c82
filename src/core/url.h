// Web addresses, read the way the rest of the web stack reads them: scheme, authority, path,
// query and fragment, with percent-decoding and the usual validity rules.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace quorvane::core {

// Query parameters in their order; a key may repeat.
class Query {
 public:
  // Parses "a=1&b=2"; pairs that do not decode are skipped.
  static Query Parse(std::string_view raw);
  // The first value of key, or empty.
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  void Add(std::string key, std::string value) { pairs_.emplace_back(std::move(key), std::move(value)); }
  // "a=1&b=2" with keys in sorted order, values form-encoded.
  std::string Encode() const;
  const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

struct URL {
  std::string Scheme;  // lower-cased
  std::string Opaque;  // "mailto:x" -> "x"
  std::string User;    // userinfo before '@', undecoded
  bool HasUser = false;
  std::string Host;  // host[:port], decoded
  std::string Path;  // decoded
  std::string RawQuery;
  std::string Fragment;  // decoded
  bool ForceQuery = false;

  static Result<URL> Parse(std::string_view raw);
  // Host without port, brackets of IPv6 removed.
  std::string Hostname() const;
  std::string Port() const;
  Query Params() const { return Query::Parse(RawQuery); }
  std::string String() const;
};

// Percent-decoding of a query component ('+' is a blank).
Result<std::string> QueryUnescape(std::string_view s);
// Form encoding of a query component.
std::string QueryEscape(std::string_view s);
// Encoding of one path segment.
std::string PathEscape(std::string_view s);

}  // namespace quorvane::core
