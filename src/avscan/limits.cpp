// ClamAV skips what lies beyond its limits and, unless told to alert, reports it clean; a file
// inside an archive that is bigger than its file size limit is scanned only up to the limit, with
// no alert at all. So before a "clean" is believed, the file is measured here against the limits
// the scanner ran with: the program's own for clamscan, the daemon's settings for clamd.
#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "avscan/avscan.h"
#include "core/strings.h"

namespace quorvane::avscan::detail {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

// LimitReason strips this prefix and compares what is left, so the trailing dot belongs to it:
// "Heuristics.Limits.Exceeded.MaxFiles" leaves "MaxFiles".
constexpr std::string_view kExceeded = "Heuristics.Limits.Exceeded.";
constexpr std::string_view kEncrypted = "Heuristics.Encrypted.";

// "25 МБ", "512 КБ", "100 байт": limits read as the user wrote them.
std::string amount(std::uint64_t bytes) {
  // Integer division rounds down to the whole unit: 26214400 gives "25 МБ", while 1572864 gives "1
  // МБ".
  if (bytes >= 1048576) return fmt::format("{} МБ", bytes / 1048576);
  if (bytes >= 1024) return fmt::format("{} КБ", bytes / 1024);
  return fmt::format("{} байт", bytes);
}

std::string where(bool folder) { return folder ? "в папке" : "в архиве"; }

std::string fileTooBig(std::uint64_t limit) {
  return fmt::format("файл больше {} (предел MaxFileSize)", amount(limit));
}
std::string memberTooBig(bool folder, std::uint64_t limit) {
  return fmt::format("{} есть файл больше {} (предел MaxFileSize)", where(folder), amount(limit));
}
std::string tooMuchData(bool folder, std::uint64_t limit) {
  return fmt::format("{} больше {} данных (предел MaxScanSize)", where(folder), amount(limit));
}
std::string tooManyFiles(bool folder, std::uint64_t limit) {
  return fmt::format("{} больше {} файлов (предел MaxFiles)", where(folder), limit);
}
std::string encrypted(bool folder) { return where(folder) + " есть зашифрованные файлы"; }
constexpr std::string_view kNoArchives = "проверка архивов выключена в настройках ClamAV (ScanArchive)";

// ClamAV's sizes: a number with an optional K, M or G.
std::optional<std::uint64_t> parseSize(std::string_view v) {
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    // Tested before the multiplication, so that n * 10 plus a digit of up to 9 cannot wrap around.
    // A number too long for 64 bits is refused rather than read as a small limit.
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + std::uint64_t(v[i] - '0');
  }
  // At least one digit must come first: "M", "-1" and an empty value are refused.
  if (i == 0) return std::nullopt;
  std::string_view unit = v.substr(i);
  if (unit.empty()) return n;
  if (unit.size() != 1) return std::nullopt;
  int shift = 0;
  switch (unit[0]) {
    case 'k':
    case 'K': shift = 10; break;
    case 'm':
    case 'M': shift = 20; break;
    case 'g':
    case 'G': shift = 30; break;
    default: return std::nullopt;
  }
  // Refuses a number whose high bits the shift would push out. "25M" passes and becomes 25 << 20 =
  // 26214400.
  if (n > (UINT64_MAX >> shift)) return std::nullopt;
  return n << shift;
}

// A word that is neither yes nor no gives nothing, and ReadDaemonLimits then keeps the value the
// field already has.
std::optional<bool> parseBool(std::string_view v) {
  for (auto yes : {"yes", "true", "on", "1"}) {
    if (core::EqualFoldASCII(v, yes)) return true;
  }
  for (auto no : {"no", "false", "off", "0"}) {
    if (core::EqualFoldASCII(v, no)) return false;
  }
  return std::nullopt;
}

// Whether data starts like an archive or compressed stream that ClamAV unpacks.
bool looksLikeArchive(std::string_view head) {
  // The sv suffix keeps the length of each literal, so signatures with zero bytes in them (xz,
  // cabinet) are compared whole instead of ending at the first zero. The first xz byte is written
  // in octal because an octal escape ends after three digits; a hex escape would swallow the "7"
  // that follows.
  static constexpr std::array kMagic = {
      "PK\x03\x04"sv,          "PK\x05\x06"sv,         "PK\x07\x08"sv,   "\x1f\x8b\x08"sv /* gzip */,
      "\3757zXZ\0"sv /* xz */, "7z\xbc\xaf\x27\x1c"sv, "Rar!\x1a\x07"sv, "MSCF\0\0\0\0"sv /* cabinet */,
      "\x28\xb5\x2f\xfd"sv /* zstd */};
  for (auto m : kMagic) {
    if (head.starts_with(m)) return true;
  }
  // The bzip2 signature is followed by a block size digit from 1 to 9; asking for it keeps text
  // that merely begins with "BZh" from matching.
  if (head.size() >= 4 && head.starts_with("BZh") && head[3] >= '1' && head[3] <= '9') return true;
  // A tar has its mark at offset 257, not at the start. The length test (257 + 5 = 262) comes
  // first because substr throws when the offset lies past the end.
  return head.size() >= 262 && head.substr(257, 5) == "ustar";
}

bool looksLikeZip(std::string_view head) { return head.starts_with("PK\x03\x04") || head.starts_with("PK\x05\x06"); }

// Must stay at 262 or more, or the tar test in looksLikeArchive could not succeed.
constexpr std::size_t kHead = 512;

std::string fileHead(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(kHead, '\0');
  in.read(head.data(), kHead);
  // Cut to what was really read: a shorter file gives a shorter head, and one that cannot be
  // opened gives an empty string, which matches no signature.
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return head;
}

struct ZipCloser {
  // zip_discard closes the archive without writing anything back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

// Up to `limit` bytes of a member's data.
std::string memberData(zip_t* za, zip_uint64_t i, std::size_t limit) {
  zip_file_t* f = zip_fopen_index(za, i, 0);
  if (!f) return {};
  std::string data(limit, '\0');
  std::size_t got = 0;
  // zip_fread may hand over less than asked for, so it is called until the limit, the end of the
  // data or an error; what was read before an error is kept.
  while (got < limit) {
    zip_int64_t n = zip_fread(f, data.data() + got, limit - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  zip_fclose(f);
  data.resize(got);
  return data;
}

// Nested zip archives are measured from memory, so only small ones and only a few levels deep.
constexpr std::uint64_t kMaxNestedBytes = 16777216;
// The file on disk is depth 0, so nested zips are opened at depths 1, 2 and 3; an archive found
// inside one at depth 3 is reported as unmeasured.
constexpr int kMaxNestedDepth = 3;
constexpr std::string_view kNestedUnmeasured = "в архиве есть вложенный архив, который ClamAV мог проверить не целиком";

// Walks the members of one zip archive and of the zip archives inside it.
class ZipMeasure {
 public:
  // Only a reference to the limits is kept, so they must outlive this object.
  explicit ZipMeasure(const Limits& l) : l_(l) {}

  // Gives the first reason found, or an empty string when there is none. It and member() call each
  // other for nested zips, and the counters run on through all levels, so a limit is compared with
  // the sum over the whole tree.
  std::string Measure(zip_t* za, std::uint64_t archive_size, int depth) {
    if (!l_.scanArchive) return std::string(kNoArchives);
    total_ += archive_size;  // ClamAV counts an archive's own bytes towards the scan size too
    zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      if (auto why = member(za, static_cast<zip_uint64_t>(i), depth); !why.empty()) return why;
    }
    return {};
  }

 private:
  std::string member(zip_t* za, zip_uint64_t index, int depth) {
    // libzip marks in st.valid which fields it filled in, so each field is used only after its bit
    // is tested.
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0) return {};
    // A name ending in a slash is a folder entry; it has no data and does not count as a file.
    if ((st.valid & ZIP_STAT_NAME) && std::string_view(st.name).ends_with('/')) return {};
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      // The scanner reports these itself when told to; their data cannot be read here.
      return l_.alertEncrypted ? std::string() : encrypted(false);
    }
    std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    // Does not depend on alertExceedsMax, unlike the two limits below, because an oversized member
    // raises no alert. A limit of 0 switches the check off.
    if (l_.maxFileSize && size > l_.maxFileSize) return memberTooBig(false, l_.maxFileSize);
    ++files_;
    total_ += size;
    // With alerts on, the scanner names these two limits itself and verdict() turns the alert into
    // a message. Otherwise they are compared here, after this member was counted: with MaxFiles at
    // 3, the fourth file is the one refused.
    if (!l_.alertExceedsMax) {
      if (l_.maxFiles && files_ > l_.maxFiles) return tooManyFiles(false, l_.maxFiles);
      if (l_.maxScanSize && total_ > l_.maxScanSize) return tooMuchData(false, l_.maxScanSize);
    }
    std::string head = memberData(za, index, kHead);
    if (!looksLikeArchive(head)) return {};
    // Of the nested archives only zip can be opened here; other formats, large ones and deep ones
    // give a reason instead of passing as measured.
    if (!looksLikeZip(head) || size > kMaxNestedBytes || depth >= kMaxNestedDepth) {
      return std::string(kNestedUnmeasured);
    }
    std::string bytes = memberData(za, index, static_cast<std::size_t>(size));
    zip_error_t err;
    zip_error_init(&err);
    // The source reads straight from `bytes` without copying, and the 0 leaves the buffer's
    // ownership here. `bytes` is declared before `inner`, so it is destroyed after it.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    Zip inner(src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr);
    zip_error_fini(&err);
    if (!inner) {
      // An opened archive takes over the source; after a failed open it still belongs to the
      // caller and has to be freed.
      if (src) zip_source_free(src);
      return std::string(kNestedUnmeasured);
    }
    return Measure(inner.get(), bytes.size(), depth + 1);
  }

  const Limits& l_;
  std::uint64_t files_ = 0;
  std::uint64_t total_ = 0;
};

std::string measureFile(const fs::path& path, std::uint64_t size, const Limits& l, bool in_folder) {
  // With alerts on, the scanner reports an oversized file itself, so only a daemon that stays
  // silent needs this check.
  if (!l.alertExceedsMax && l.maxFileSize && size > l.maxFileSize) {
    return in_folder ? memberTooBig(true, l.maxFileSize) : fileTooBig(l.maxFileSize);
  }
  int err = 0;
  Zip za(zip_open(path.c_str(), ZIP_RDONLY, &err));
  // A new ZipMeasure for each file, so the counts of one archive in a folder do not add to the
  // next.
  if (za) return ZipMeasure(l).Measure(za.get(), size, 0);
  if (looksLikeArchive(fileHead(path))) {
    return in_folder ? "в папке есть архив, который ClamAV мог проверить не целиком"
                     : "это архив не в формате zip: ClamAV мог проверить его не целиком";
  }
  return {};
}

}  // namespace

// A field keeps its default from Limits when the file cannot be read, the setting is absent or its
// value does not parse. When a setting is repeated, the last valid line wins.
Limits ReadDaemonLimits(const fs::path& conf) {
  Limits l;
  std::ifstream in(conf);
  std::string raw;
  while (std::getline(in, raw)) {
    std::string_view line = core::TrimSpace(raw);
    if (line.empty() || line[0] == '#') continue;
    auto space = line.find_first_of(" \t");
    if (space == std::string_view::npos) continue;
    // key and value are views into `raw` and hold only until the next line is read.
    std::string_view key = line.substr(0, space);
    std::string_view value = core::TrimSpace(line.substr(space));
    auto is = [&](std::string_view name) { return core::EqualFoldASCII(key, name); };
    auto size = [&](std::uint64_t& field) {
      if (auto v = parseSize(value)) field = *v;
    };
    auto flag = [&](bool& field) {
      if (auto v = parseBool(value)) field = *v;
    };
    if (is("MaxFileSize")) size(l.maxFileSize);
    if (is("MaxScanSize")) size(l.maxScanSize);
    if (is("MaxFiles")) size(l.maxFiles);
    // Read with the size parser as a plain count of milliseconds: "120000" is two minutes.
    if (is("MaxScanTime")) size(l.maxScanTimeMs);
    if (is("AlertExceedsMax")) flag(l.alertExceedsMax);
    // Three names feed one field, so whichever comes last in the file decides.
    if (is("AlertEncrypted") || is("AlertEncryptedArchive") || is("ArchiveBlockEncrypted")) flag(l.alertEncrypted);
    if (is("ScanArchive")) flag(l.scanArchive);
    if (is("AllowAllMatchScan")) flag(l.allowAllMatch);
  }
  return l;
}

// An empty result means no reason was found to doubt a clean verdict; trusted() turns any other
// text into a failed scan.
std::string Unmeasured(const fs::path& path, const Limits& limits) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (fs::is_regular_file(st)) {
    auto size = fs::file_size(path, ec);
    return measureFile(path, ec ? 0 : size, limits, false);
  }
  if (!fs::is_directory(st)) return {};
  for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // is_regular_file follows links, so links are sorted out by a test of their own.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    auto size = it->file_size(ec);
    if (auto why = measureFile(it->path(), ec ? 0 : size, limits, true); !why.empty()) return why;
  }
  return {};
}

// Takes the alert name from the scanner's output, or the MaxScanTime name that clamd() builds
// itself when a silent daemon ran out of time.
std::string LimitReason(std::string_view name, const fs::path& path, const Limits& l) {
  std::error_code ec;
  bool folder = fs::is_directory(path, ec);
  if (name.starts_with(kEncrypted)) return encrypted(folder);
  if (!name.starts_with(kExceeded)) return {};
  std::string_view limit = name.substr(kExceeded.size());
  if (limit == "MaxFileSize") {
    // The alert does not say which file was too big, so the size on disk decides: with a 25 MB
    // limit, a 10 MB archive must have tripped it through a member.
    auto size = folder ? 0 : fs::file_size(path, ec);
    if (!folder && !ec && size > l.maxFileSize) return fileTooBig(l.maxFileSize);
    return memberTooBig(folder, l.maxFileSize);
  }
  if (limit == "MaxScanSize") return tooMuchData(folder, l.maxScanSize);
  if (limit == "MaxFiles") return tooManyFiles(folder, l.maxFiles);
  if (limit == "MaxRecursion") return where(folder) + " слишком глубоко вложенные архивы (предел MaxRecursion)";
  if (limit == "MaxScanTime") {
    return fmt::format("проверка длилась дольше {} с (предел MaxScanTime)", l.maxScanTimeMs / 1000);
  }
  // A limit with no wording of its own is shown under ClamAV's name for it.
  return fmt::format("превышен предел ClamAV {}", limit);
}

}  // namespace quorvane::avscan::detail
