// Archive downloads: streamed to the destination file and hashed in the same pass, bounded in
// size, reported as progress, and never left half-written.
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

// Hashes what it is given on a thread of its own, so the digest costs the download no time: the
// reading thread only copies each piece into a buffer (reused, a few MB in flight at most).
class BackgroundHasher {
 public:
  explicit BackgroundHasher(core::Digest d) : hasher_(d), thread_([this] { run(); }) {}
  ~BackgroundHasher() {
    if (thread_.joinable()) (void)HexSum();
  }
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  void Update(std::string_view data) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return pending_bytes_ < kMaxPending; });
    std::string buf;
    if (!spare_.empty()) {
      buf = std::move(spare_.back());
      spare_.pop_back();
    }
    buf.assign(data.data(), data.size());
    pending_bytes_ += buf.size();
    queue_.push_back(std::move(buf));
    work_.notify_one();
  }
  // Waits for what is queued and gives the digest.
  std::string HexSum() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
      work_.notify_one();
    }
    thread_.join();
    return hasher_.HexSum();
  }

 private:
  static constexpr std::size_t kMaxPending = 8 << 20;

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_.wait(lock, [&] { return done_ || !queue_.empty(); });
      if (queue_.empty()) return;  // done and drained
      std::string buf = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      hasher_.Update(buf);
      lock.lock();
      pending_bytes_ -= buf.size();
      if (spare_.size() < 8) spare_.push_back(std::move(buf));
      room_.notify_one();
    }
  }

  core::Hasher hasher_;
  std::mutex mu_;
  std::condition_variable work_, room_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  std::size_t pending_bytes_ = 0;
  bool done_ = false;
  std::thread thread_;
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

  BackgroundHasher md5(core::Digest::MD5);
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
