/*
 * Wraps OpenSSL for random bytes, digests and constant-time comparison, and converts bytes to and
 * from text. Random and decoding failures come back as error results. A Hasher is created for one
 * digest, fed through Update as often as needed and ended by a single HexSum; HexDigest runs that
 * sequence for data already in memory.
 */
#include "core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace quorvane::core {

Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  // Zero bytes skips the call and gives an empty string. RAND_bytes reports success only with 1.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Error::New("secure random source failed");
  }
  return out;
}

Result<std::string> RandomHex(std::size_t n) {
  auto bytes = RandomBytes(n);
  if (!bytes) return bytes.error();
  return HexEncode(*bytes);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may hold a null pointer, so it is settled before the comparison.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string HexEncode(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that the shift gives 0 to 15: byte 0xAF becomes "af".
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  // Every started group of 3 bytes takes 4 characters: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  auto bad = [] { return Error::New("illegal base64 data"); };
  if (text.size() % 4 != 0) return bad();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              (c == '=' && i + 2 >= text.size());
    if (!ok) return bad();
  }
  // Rejects '=' followed by another character, as in "AB=C", which the loop lets through.
  if (text.size() >= 2 && text[text.size() - 2] == '=' && text.back() != '=') return bad();
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return bad();
  // EVP_DecodeBlock counts padding as zero bytes, so they are cut off here: "TQ==" decodes to 3
  // bytes, less 2, leaving "M".
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

struct Hasher::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Hasher::Hasher(Digest d) : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  const EVP_MD* md = d == Digest::MD5 ? EVP_md5() : d == Digest::SHA1 ? EVP_sha1() : EVP_sha256();
  EVP_DigestInit_ex(impl_->ctx, md, nullptr);
}

Hasher::~Hasher() { EVP_MD_CTX_free(impl_->ctx); }

void Hasher::Update(std::string_view data) { EVP_DigestUpdate(impl_->ctx, data.data(), data.size()); }

std::string Hasher::HexSum() {
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(impl_->ctx, buf, &n);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(buf), n));
}

std::string HexDigest(Digest d, std::string_view data) {
  Hasher h(d);
  h.Update(data);
  return h.HexSum();
}

}  // namespace quorvane::core
