// Digests, base64, secure random and constant-time comparison (OpenSSL underneath).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quorvane::core {

// n bytes from the system's secure random source, as 2n lower-case hex digits.
Result<std::string> RandomHex(std::size_t n);
Result<std::string> RandomBytes(std::size_t n);

// Equal texts in time that does not depend on where they differ; different lengths are unequal.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

std::string HexEncode(std::string_view bytes);
std::string Base64Encode(std::string_view bytes);
// Standard alphabet with padding; an error for anything else.
Result<std::string> Base64Decode(std::string_view text);

enum class Digest { MD5, SHA1, SHA256 };

// A digest fed in pieces, so a download is hashed in the same pass that writes it.
class Hasher {
 public:
  explicit Hasher(Digest d);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void Update(std::string_view data);
  // Lower-case hex of the digest; the hasher is finished afterwards.
  std::string HexSum();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string HexDigest(Digest d, std::string_view data);

}  // namespace quorvane::core
