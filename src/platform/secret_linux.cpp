// Sealing for the current user: AES-256-GCM under a random key that only this user can read, kept
// in the user's data folder (not beside the settings, so a copied settings folder carries no key).
//
// Sealed bytes: version (1) | nonce (12) | ciphertext | tag (16).

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/crypto.h"
#include "platform/paths.h"
#include "platform/secret.h"

namespace quorvane::platform::detail {

namespace fs = std::filesystem;

namespace {

constexpr unsigned char kVersion = 1;
// A key file of any other length is rejected by readKey, so changing this makes existing keys
// unusable.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Mixed into the tag by both directions but not stored in the sealed bytes. Changing a single
// character makes everything sealed earlier fail to open.
constexpr std::string_view kAAD = "quorvane secret v1";

core::Error sysError(const std::string& what, int err) {
  return core::Error::Format("{}: {}", what, std::strerror(err));
}

core::Result<fs::path> keyPath() {
  fs::path data = DataHome();
  // An empty base would turn the result into a relative path, and the key would depend on the
  // working directory.
  if (data.empty()) return core::Error::New("cannot determine the user's data folder for the secret key");
  return data / "Quorvane" / "secret.key";
}

// The key file's bytes; ENOENT is reported through `missing`.
core::Result<std::string> readKey(const fs::path& path, bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Only a file that does not exist counts as missing. Any other failure, such as denied access
    // or a link at this name (refused by O_NOFOLLOW), leaves the flag false, so loadKey reports it
    // instead of making a key.
    missing = errno == ENOENT;
    return sysError("secret key " + path.string(), errno);
  }
  // One byte more than a key, so that an overlong file shows up: a 40-byte file stops at got = 33,
  // which is not 32 and counts as damaged, as does a short one.
  std::string key(kKeySize + 1, '\0');
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != kKeySize) return core::Error::New("secret key " + path.string() + " is damaged");
  key.resize(kKeySize);
  return key;
}

// Makes a new directory entry durable. It is best effort: a folder that cannot be opened is
// skipped silently.
void syncDir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Creates the key once. Several threads or processes may race here: each writes a private
// temporary file and links it into place; link() refuses to replace an existing key, so every
// racer ends up reading the one key that won.
core::Result<std::string> createKey(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return core::Error::New("secret key folder " + path.parent_path().string() + ": " + ec.message());
  ::chmod(path.parent_path().c_str(), 0700);
  auto key = core::RandomBytes(kKeySize);
  if (!key) return key.error();
  auto suffix = core::RandomHex(8);
  if (!suffix) return suffix.error();
  fs::path tmp = path;
  // The random suffix keeps racers off each other's temporary file, and staying in the key's
  // folder keeps both names on one file system, which link() requires.
  tmp += "." + *suffix + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("secret key " + tmp.string(), errno);
  // The bytes are flushed before the file gets its final name, so a crash cannot leave a key path
  // that leads to unwritten data.
  bool ok = ::write(fd, key->data(), key->size()) == static_cast<ssize_t>(key->size()) && ::fsync(fd) == 0;
  // Saved now because close() and unlink() may change errno. A short write sets no errno, hence
  // the EIO fallback below.
  int err = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    return sysError("secret key " + tmp.string(), err ? err : EIO);
  }
  if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    err = errno;
    ::unlink(tmp.c_str());
    return sysError("secret key " + path.string(), err);
  }
  ::unlink(tmp.c_str());
  syncDir(path.parent_path());
  bool missing = false;
  // Reads back from the final path instead of returning the local key, which is not the stored one
  // if another racer's link came first.
  return readKey(path, missing);
}

// Sealing passes create = true. Unsealing passes false, since a fresh key could not open anything
// sealed before. A damaged or unreadable key is returned as an error in both cases, never
// replaced.
core::Result<std::string> loadKey(bool create) {
  auto path = keyPath();
  if (!path) return path.error();
  bool missing = false;
  auto key = readKey(*path, missing);
  if (key || !missing || !create) return key;
  return createKey(*path);
}

// Frees the context on every return path. The allocation can fail, so both users test ctx before
// the first call.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* u8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* u8w(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

core::Result<std::string> SealForUser(std::string_view plain) {
  auto key = loadKey(true);
  if (!key) return key.error();
  auto nonce = core::RandomBytes(kNonceSize);
  if (!nonce) return nonce.error();
  CipherCtx c;
  // GCM ciphertext is as long as the plain text, so the size is known up front. A 5-byte secret
  // gives 1 + 12 + 5 + 16 = 34 bytes: ciphertext at offset 13, tag at offset 18.
  std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
  out[0] = static_cast<char>(kVersion);
  std::memcpy(out.data() + 1, nonce->data(), kNonceSize);
  int len = 0;
  int fin = 0;
  unsigned char* ct = u8w(out) + 1 + kNonceSize;
  // The order matters: the cipher is chosen first, then the nonce length, then key and nonce are
  // set, then the associated data goes in (null output), then the text. The tag can be fetched
  // only after the final call. The chain stops at the first step that fails.
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, u8(*key), u8(*nonce)) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, u8(kAAD), static_cast<int>(kAAD.size())) != 1 ||
      EVP_EncryptUpdate(c.ctx, ct, &len, u8(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, ct + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), ct + plain.size()) != 1) {
    return core::Error::New("cannot seal the secret");
  }
  return out;
}

core::Result<std::string> UnsealForUser(std::string_view sealed) {
  // The smallest valid input is 29 bytes, an empty ciphertext. This check also keeps the length
  // subtraction below from wrapping around.
  if (sealed.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(sealed[0]) != kVersion) {
    return core::Error::New("the secret was not sealed on this system");
  }
  auto key = loadKey(false);
  if (!key) return core::Error::Wrap("the secret cannot be opened: ", key.error());
  std::string_view nonce = sealed.substr(1, kNonceSize);
  // What lies between nonce and tag: for 34 sealed bytes, 34 - 1 - 12 - 16 = 5.
  std::string_view ct = sealed.substr(1 + kNonceSize, sealed.size() - 1 - kNonceSize - kTagSize);
  // A copy, because the control call takes a non-const pointer and `sealed` is a read-only view.
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  std::string out(ct.size(), '\0');
  CipherCtx c;
  int len = 0;
  int fin = 0;
  // Mirrors the sealing steps, except that the expected tag is set before the final call, which
  // compares it. Until that call succeeds the bytes in `out` are unverified, so they are returned
  // only after it.
  if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, u8(*key), u8(nonce)) != 1 ||
      EVP_DecryptUpdate(c.ctx, nullptr, &len, u8(kAAD), static_cast<int>(kAAD.size())) != 1 ||
      EVP_DecryptUpdate(c.ctx, u8w(out), &len, u8(ct), static_cast<int>(ct.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, u8w(out) + len, &fin) != 1) {
    // A wrong key and damaged bytes look the same to an authenticated cipher.
    return core::Error::New("the secret was sealed for another user or is damaged");
  }
  return out;
}

}  // namespace quorvane::platform::detail
