// The zip reader on libzip: the central directory as a list of entries, and entry data.
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "archive/archive.h"

namespace quorvane::archive {

namespace {

core::Error zipError(const char* what, zip_error_t* err) {
  return core::Error::Format("zip: {}: {}", what, zip_error_strerror(err));
}

// Assembles a little-endian number byte by byte. Each byte is widened before its shift, since p[3]
// << 24 on a plain int could reach the sign bit.
std::uint32_t le32(const zip_uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint64_t le64(const zip_uint8_t* p) { return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32; }

// POSIX mode bits from the external attributes, read by the system that made the entry.
std::uint32_t modeOf(zip_uint8_t opsys, zip_uint32_t attr) {
  switch (opsys) {
    case ZIP_OPSYS_UNIX:
    // The mode sits in the upper 16 bits: 0x81A40000 gives 0x81A4, octal 100644, a regular file.
    // Link types can come from this case alone.
    case ZIP_OPSYS_OS_X: return attr >> 16;
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT: {
      std::uint32_t perm = (attr & 0x01) ? 0444 : 0644;  // read-only bit
      return (attr & 0x10) ? (S_IFDIR | perm | 0111) : (S_IFREG | perm);
    }
    // A mode of 0 gives the entry no type, so IsDir falls back to the trailing slash of the name.
    default: return 0;
  }
}

// The extended timestamp or NTFS time field of the central directory, when present; otherwise
// the DOS date and time (local time, whole even seconds), which cannot lie before 1980.
core::Time modifiedOf(zip_t* za, zip_uint64_t i, time_t dos) {
  zip_uint16_t len = 0;
  // Bit 0 of the flags byte says a modification time follows, so 1 + 4 bytes are needed. The
  // signed cast keeps times before 1970: 0xFFFFFFFF becomes -1.
  if (const zip_uint8_t* ut = zip_file_extra_field_get_by_id(za, i, 0x5455, 0, &len, ZIP_FL_CENTRAL);
      ut && len >= 5 && (ut[0] & 1)) {
    return core::FromUnixSeconds(static_cast<std::int32_t>(le32(ut + 1)));
  }
  if (const zip_uint8_t* nt = zip_file_extra_field_get_by_id(za, i, 0x000a, 0, &len, ZIP_FL_CENTRAL); nt && len >= 32) {
    // 4 reserved bytes, then tagged attributes; tag 1 holds three 100 ns counts since 1601.
    for (std::size_t off = 4; off + 4 <= len;) {
      unsigned tag = nt[off] | nt[off + 1] << 8;
      std::size_t size = nt[off + 2] | nt[off + 3] << 8;
      off += 4;
      // An attribute that claims to run past the field ends the search, and the DOS time is used
      // instead.
      if (off + size > len) break;
      if (tag == 1 && size >= 8) {
        std::uint64_t ticks = le64(nt + off);
        constexpr std::int64_t kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970
        // The first count is the modification time. Dividing first brings any 64-bit count into
        // signed range: 116444736000000000 ticks become 11644473600000000 microseconds, and 0
        // after the subtraction, the start of 1970.
        auto us = static_cast<std::int64_t>(ticks / 10) - kEpochDiff * 1000000;
        return core::Time(std::chrono::microseconds(us));
      }
      off += size;
    }
  }
  constexpr time_t kDosEpoch = 315446400;  // 1979-12-31 UTC, a day before any zone's 1980-01-01
  // Midnight of 1980-01-01 at UTC+14 is 315482400 and still passes; anything below the bound
  // counts as no time recorded.
  if (dos < kDosEpoch) return core::ZeroTime();
  return core::FromUnixSeconds(dos);
}

}  // namespace

bool Entry::IsDir() const { return S_ISDIR(Mode) || (!Name.empty() && Name.back() == '/'); }
bool Entry::IsSymlink() const { return S_ISLNK(Mode); }

struct EntryData::Impl {
  zip_file_t* file = nullptr;
  ~Impl() {
    if (file) zip_fclose(file);
  }
};

EntryData::EntryData() = default;
EntryData::EntryData(EntryData&&) noexcept = default;
EntryData& EntryData::operator=(EntryData&&) noexcept = default;
EntryData::~EntryData() = default;

core::Result<std::size_t> EntryData::Read(void* buf, std::size_t n) {
  // Catches a default-constructed or moved-from object, whose impl_ is null.
  if (!impl_ || !impl_->file) return core::Error::New("zip: entry not open");
  zip_int64_t got = zip_fread(impl_->file, buf, n);
  if (got < 0) return core::Error::Format("zip: {}", zip_file_strerror(impl_->file));
  return static_cast<std::size_t>(got);
}

// Kept on the heap so that moving a Reader changes neither the address libzip reads `bytes` from
// nor the list that Entries handed out.
struct Reader::Impl {
  std::string bytes;  // the archive itself when it is held in memory
  zip_t* za = nullptr;
  std::size_t count = 0;
  mutable std::once_flag listed;
  mutable std::vector<Entry> entries;

  ~Impl() {
    // Runs before the members are destroyed, so `bytes` still exists while libzip lets go of the
    // archive.
    if (za) zip_discard(za);
  }
  void list() const {
    // Sized up front so that position i stays the index for OpenEntry even when an entry cannot be
    // read.
    entries.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      Entry& e = entries[i];
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(za, i, 0, &st) != 0) continue;  // leaves an empty name, which nothing accepts
      if (st.valid & ZIP_STAT_NAME) e.Name = st.name;
      if (st.valid & ZIP_STAT_SIZE) e.Size = st.size;
      zip_uint8_t opsys = 0;
      zip_uint32_t attr = 0;
      if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) == 0) e.Mode = modeOf(opsys, attr);
      e.Modified = (st.valid & ZIP_STAT_MTIME) ? modifiedOf(za, i, st.mtime) : core::ZeroTime();
    }
  }
};

Reader::Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

core::Result<Reader> Reader::Open(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  int code = 0;
  impl->za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!impl->za) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    core::Error e = zipError(path.c_str(), &err);
    zip_error_fini(&err);
    return e;
  }
  impl->count = static_cast<std::size_t>(zip_get_num_entries(impl->za, 0));
  Reader r;
  r.impl_ = std::move(impl);
  return r;
}

core::Result<Reader> Reader::FromBytes(std::string bytes) {
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves ownership of the buffer with impl->bytes. libzip refers to it without copying,
  // which is why the string is moved into impl first.
  zip_source_t* src = zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &err);
  if (!src) {
    core::Error e = zipError("buffer", &err);
    zip_error_fini(&err);
    return e;
  }
  impl->za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!impl->za) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it.
    zip_source_free(src);
    core::Error e = zipError("open", &err);
    zip_error_fini(&err);
    return e;
  }
  zip_error_fini(&err);
  impl->count = static_cast<std::size_t>(zip_get_num_entries(impl->za, 0));
  Reader r;
  r.impl_ = std::move(impl);
  return r;
}

std::size_t Reader::Count() const { return impl_ ? impl_->count : 0; }

const std::vector<Entry>& Reader::Entries() const {
  static const std::vector<Entry> none;
  if (!impl_) return none;
  std::call_once(impl_->listed, [this] { impl_->list(); });
  return impl_->entries;
}

core::Result<EntryData> Reader::OpenEntry(std::size_t index) const {
  if (!impl_ || index >= impl_->count) return core::Error::New("zip: no such entry");
  zip_file_t* f = zip_fopen_index(impl_->za, index, 0);
  if (!f) return core::Error::Format("zip: {}", zip_strerror(impl_->za));
  EntryData d;
  d.impl_ = std::make_unique<EntryData::Impl>();
  // The handle reads through this Reader's archive, so the EntryData must be used while the Reader
  // lives.
  d.impl_->file = f;
  return d;
}

core::Result<std::string> Reader::ReadEntry(std::size_t index, std::size_t limit) const {
  auto data = OpenEntry(index);
  if (!data) return data.error();
  std::string out;
  std::size_t hint = index < Entries().size() ? Entries()[index].Size : 0;
  // The declared size is a hint capped at 1 MiB, so a false one cannot force a huge allocation;
  // the string grows with the data actually read.
  out.reserve(std::min<std::size_t>(limit, std::min<std::size_t>(hint, 1 << 20)));
  char buf[65536];
  while (out.size() < limit) {
    // With a limit of 100000 a full first read takes 65536 bytes and the next asks for at most
    // 34464.
    auto n = data->Read(buf, std::min(sizeof buf, limit - out.size()));
    if (!n) return n.error();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace quorvane::archive
