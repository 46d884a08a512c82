// Builds zip archives in memory with libzip, hostile ones included: any entry name, link and
// directory modes, chosen times, and declared sizes that disagree with the data.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testkit {

// A fixed moment for entries whose time does not matter, so that an archive built twice is the
// same bytes (fake sites build theirs on every request).
inline constexpr std::int64_t kArchiveTime = 1'700'000'000;

struct ZipEntry {
  std::string name;
  std::string data{};
  std::uint32_t mode = 0;     // POSIX type and permission bits; 0 keeps libzip's default
  std::int64_t mtime = -1;    // DOS date and time in local time, unix seconds; -1 keeps "now"
  std::int64_t exttime = -1;  // extended timestamp field (unix seconds); -1 for none
  bool store = false;         // stored instead of deflated
};

inline std::string BuildZip(const std::vector<ZipEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!out) throw std::runtime_error("zip source");
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip open");
  for (const auto& e : entries) {
    zip_source_t* s = nullptr;
    if (e.data.empty()) {
      s = zip_source_buffer(za, nullptr, 0, 0);
    } else {  // libzip frees the copy once the archive is written
      void* copy = std::malloc(e.data.size());
      std::memcpy(copy, e.data.data(), e.data.size());
      s = zip_source_buffer(za, copy, e.data.size(), 1);
    }
    // Names are added as they are: libzip neither cleans nor refuses them.
    zip_int64_t i = zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (i < 0) throw std::runtime_error("zip add " + e.name + ": " + zip_strerror(za));
    auto idx = static_cast<zip_uint64_t>(i);
    zip_set_file_compression(za, idx, e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
    if (e.mode) zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, zip_uint32_t(e.mode) << 16);
    if (e.mtime >= 0) zip_file_set_mtime(za, idx, static_cast<time_t>(e.mtime), 0);
    if (e.exttime >= 0) {
      zip_uint8_t ut[5] = {1, 0, 0, 0, 0};
      auto t = static_cast<std::uint32_t>(e.exttime);
      for (int b = 0; b < 4; ++b) ut[1 + b] = zip_uint8_t(t >> (8 * b));
      zip_file_extra_field_set(za, idx, 0x5455, ZIP_EXTRA_FIELD_NEW, ut, sizeof ut, ZIP_FL_CENTRAL | ZIP_FL_LOCAL);
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error(std::string("zip close: ") + zip_strerror(za));
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  auto size = static_cast<std::size_t>(zip_source_tell(out));
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(size, '\0');
  zip_source_read(out, bytes.data(), size);
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// Rewrites the uncompressed size that the central directory declares for the named entry, so
// the declared size lies about the data (what a zip bomb does).
inline void SetDeclaredSize(std::string& zip, std::string_view name, std::uint32_t size) {
  for (std::size_t pos = zip.find("PK\x01\x02"); pos != std::string::npos; pos = zip.find("PK\x01\x02", pos + 4)) {
    std::uint16_t len = 0;
    std::memcpy(&len, &zip[pos + 28], 2);
    if (std::string_view(zip).substr(pos + 46, len) == name) {
      std::memcpy(&zip[pos + 24], &size, 4);
      return;
    }
  }
  throw std::runtime_error("no central entry " + std::string(name));
}

inline constexpr std::uint32_t kLink = S_IFLNK | 0777;
inline constexpr std::uint32_t kDir = S_IFDIR | 0755;

}  // namespace quorvane::testkit
