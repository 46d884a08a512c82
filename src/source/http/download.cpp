// Archive downloads: streamed to the destination file and hashed in the same pass, bounded in
// size, reported as progress, and never left half-written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/crypto.h"
#include "core/strings.h"
#include "source/http/http.h"
#include "source/http/progress.h"
#include "source/source.h"

namespace quorvane::source {

namespace {

constexpr std::size_t kPageLimit = 256 * 1024;  // read from an HTML answer

// The destination file, removed again unless the download is kept.
class Output {
 public:
  explicit Output(const std::filesystem::path& path) : path_(path) {
    f_ = std::fopen(path.c_str(), "w+b");
    if (!f_) {
      err_ = errno;
      keep_ = true;  // nothing was created
    } else {
      std::setvbuf(f_, nullptr, _IOFBF, 256 * 1024);
    }
  }
  ~Output() {
    if (f_) std::fclose(f_);
    if (!keep_) std::remove(path_.c_str());
  }
  core::Error openError() const {
    if (f_) return {};
    return core::Error::Format("open {}: {}", path_.string(), std::strerror(err_));
  }
  core::Error write(std::string_view data) {
    if (std::fwrite(data.data(), 1, data.size(), f_) != data.size()) {
      return core::Error::Format("write {}: {}", path_.string(), std::strerror(errno));
    }
    return {};
  }
  core::Error close() {
    int rc = std::fclose(f_);
    f_ = nullptr;
    if (rc != 0) return core::Error::Format("close {}: {}", path_.string(), std::strerror(errno));
    return {};
  }
  void keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  std::FILE* f_ = nullptr;
  int err_ = 0;
  bool keep_ = false;
};

}  // namespace

core::Result<Downloaded> Client::Download(const core::Context& ctx, const std::string& address, const Header& headers,
                                          const std::filesystem::path& dest, std::int64_t max_size) {
  Header h = headers;
  h.Set("Accept", "application/octet-stream, application/zip, */*");
  auto resp = do_(ctx, "GET", address, &h);
  if (!resp) return resp.error();

  if (core::HasPrefixFoldASCII(resp->Headers().Get("Content-Type"), "text/html")) {
    auto page = resp->ReadAll(kPageLimit);
    std::string host = resp->Host();
    resp->Close();
    if (page && core::ToLowerASCII(*page).find("not yet been approved") != std::string::npos) {
      return core::Error::Of(ErrNotApproved);
    }
    return core::Error::Format("{} отдал веб-страницу вместо архива", host);
  }

  Output out(dest);
  if (core::Error err = out.openError()) return err;

  core::Hasher md5(core::Digest::MD5);
  const ProgressFunc* report = progressOf(ctx);
  const std::int64_t total = resp->ContentLength();
  std::optional<progressWriter> counter;
  if (report) {
    (*report)(0, total);
    counter.emplace(*report, total);
  }

  // Reading stops one byte past the limit: that byte is enough to know the archive is too big.
  const std::int64_t cut = max_size < 0 ? 0 : max_size + 1;
  std::int64_t written = 0;
  core::Error copy_err;
  while (written < cut) {
    auto piece = resp->Next();
    if (!piece) {
      copy_err = piece.error();
      break;
    }
    if (piece->empty()) break;
    std::string_view data = piece->substr(
        0, static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(piece->size()), cut - written)));
    if ((copy_err = out.write(data))) break;
    md5.Update(data);
    if (counter) counter->Write(data.size());
    written += static_cast<std::int64_t>(data.size());
  }
  resp->Close();
  if (!copy_err && report) (*report)(written, total);

  core::Error close_err = out.close();
  if (copy_err) return copy_err;
  if (close_err) return close_err;
  if (written > max_size) return core::Error::Format("архив больше {} МБ", max_size / 1'048'576);
  out.keep();
  return Downloaded{written, md5.HexSum()};
}

}  // namespace quorvane::source
