// Writing the roots of an archive to disk.
//
// Every directory below the destination is entered with openat(O_NOFOLLOW), and every file is
// created with O_NOFOLLOW, so a link already lying in the destination is never followed; the
// archive itself cannot make links because link entries are skipped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/archive.h"
#include "core/strings.h"

namespace quorvane::archive {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTooBig = "архив распаковывается в слишком большой объём";

core::Error sysError(const char* op, const fs::path& p, int err) {
  return core::Error::Format("{} {}: {}", op, p.string(), std::strerror(err));
}

// One entry to write: a directory or a file of a root.
struct Job {
  std::size_t index;
  const Root* root;
  std::string path;  // inside the root, "/" separated, without a trailing "/"
  bool dir;
};

class Extractor {
 public:
  Extractor(const Reader& r, const fs::path& dest) : r_(r), dest_(dest), buf_(kBufSize) {}
  ~Extractor() {
    closeCurrent();
    if (dest_fd_ >= 0) ::close(dest_fd_);
  }

  core::Error run(const std::vector<Job>& jobs, std::uint64_t limit) {
    dest_fd_ = ::open(dest_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dest_fd_ < 0) return sysError("open", dest_, errno);
    std::uint64_t written = 0;
    for (const Job& job : jobs) {
      std::string rel = job.root->Name;
      if (!job.path.empty()) rel += "/" + job.path;
      if (job.dir) {
        if (auto err = enterDir(rel); err) return fail(err);
        continue;
      }
      std::size_t slash = rel.rfind('/');
      if (auto err = enterDir(rel.substr(0, slash)); err) return fail(err);
      std::uint64_t n = 0;
      if (auto err = writeFile(job.index, rel.substr(slash + 1), rel, limit - written, n); err) return fail(err);
      written += n;
    }
    closeCurrent();
    return {};
  }

 private:
  static constexpr std::size_t kBufSize = 256 * 1024;

  // Makes the directory `rel` (relative to dest) current, creating what is missing.
  core::Error enterDir(const std::string& rel) {
    if (cur_fd_ >= 0 && rel == cur_rel_) return {};
    closeCurrent();
    int fd = dest_fd_;
    std::size_t start = 0;
    for (;;) {
      std::size_t slash = rel.find('/', start);
      std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      std::string sub = rel.substr(0, slash);
      int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        if (::mkdirat(fd, part.c_str(), 0755) == 0) {
          created_.push_back({sub, true});
        } else if (errno != EEXIST) {
          int err = errno;
          if (fd != dest_fd_) ::close(fd);
          return sysError("mkdir", dest_ / sub, err);
        }
        next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      int err = errno;
      if (fd != dest_fd_) ::close(fd);
      if (next < 0) return sysError("open", dest_ / sub, err);
      fd = next;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    cur_fd_ = fd;
    cur_rel_ = rel;
    return {};
  }

  void closeCurrent() {
    if (cur_fd_ >= 0) ::close(cur_fd_);
    cur_fd_ = -1;
    cur_rel_.clear();
  }

  // Copies the entry into `leaf` of the current directory, at most allowance + 1 bytes; more than
  // the allowance is an error. `n` receives the bytes written.
  core::Error writeFile(std::size_t index, const std::string& leaf, const std::string& rel, std::uint64_t allowance,
                        std::uint64_t& n) {
    auto data = r_.OpenEntry(index);
    if (!data) return data.error();
    int fd = ::openat(cur_fd_, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      created_.push_back({rel, false});
    } else if (errno == EEXIST) {
      fd = ::openat(cur_fd_, leaf.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return sysError("open", dest_ / rel, errno);

    core::Error err;
    std::uint64_t cap = allowance == UINT64_MAX ? allowance : allowance + 1;
    while (n < cap) {
      auto got = data->Read(buf_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), cap - n)));
      if (!got) {
        err = got.error();
        break;
      }
      if (*got == 0) break;
      if (auto werr = writeAll(fd, buf_.data(), *got, rel); werr) {
        err = werr;
        break;
      }
      n += *got;
    }
    if (!err && n > allowance) err = core::Error::New(kTooBig);
    if (!err) {
      const Entry& e = r_.Entries()[index];
      if (!core::IsZero(e.Modified)) {
        auto us = e.Modified.time_since_epoch().count();
        timespec ts{.tv_sec = static_cast<time_t>(us / 1000000), .tv_nsec = static_cast<long>(us % 1000000) * 1000};
        if (ts.tv_nsec < 0) {
          ts.tv_sec -= 1;
          ts.tv_nsec += 1000000000;
        }
        timespec times[2] = {ts, ts};
        ::futimens(fd, times);  // a time the file system cannot hold is no reason to fail
      }
    }
    if (::close(fd) != 0 && !err) err = sysError("write", dest_ / rel, errno);
    return err;
  }

  core::Error writeAll(int fd, const char* p, std::size_t len, const std::string& rel) {
    while (len > 0) {
      ssize_t w = ::write(fd, p, len);
      if (w < 0) {
        if (errno == EINTR) continue;
        return sysError("write", dest_ / rel, errno);
      }
      p += w;
      len -= static_cast<std::size_t>(w);
    }
    return {};
  }

  // Removes what this extraction made, newest first, and passes the error on.
  core::Error fail(const core::Error& err) {
    closeCurrent();
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      ::unlinkat(dest_fd_, it->first.c_str(), it->second ? AT_REMOVEDIR : 0);
    }
    created_.clear();
    return err;
  }

  const Reader& r_;
  fs::path dest_;
  std::vector<char> buf_;
  int dest_fd_ = -1;
  int cur_fd_ = -1;
  std::string cur_rel_;
  std::vector<std::pair<std::string, bool>> created_;  // relative path, is a directory
};

}  // namespace

core::Error Extract(const Reader& r, const std::vector<Root>& roots, const fs::path& dest, std::uint64_t limit) {
  for (const Root& root : roots) {
    if (!SafeFolderName(root.Name)) {
      return core::Error::New("недопустимое имя папки аддона в архиве: " + core::Quote(root.Name));
    }
  }

  // Plan first: every check that can refuse the archive runs before anything is written.
  const auto& entries = r.Entries();
  const fs::path base = dest.lexically_normal();
  std::vector<Job> jobs;
  std::uint64_t declared = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    auto [clean, ok] = detail::cleanName(e.Name);
    if (!ok) continue;
    auto [root, path] = detail::rootOf(clean, roots);
    if (!root || path.empty()) continue;
    const fs::path folder = (base / root->Name).lexically_normal();
    const std::string target = (folder / path).lexically_normal().string();
    const std::string inside = folder.string() + "/";
    if (!target.starts_with(inside) || target.size() == inside.size()) {
      return core::Error::New("архив пытается записать файл вне папки аддона: " + core::Quote(e.Name));
    }
    if (e.IsSymlink()) continue;
    bool dir = e.IsDir() || clean.back() == '/';
    if (path.back() == '/') path.remove_suffix(1);
    if (!dir) {
      if (e.Size > limit - declared) return core::Error::New(kTooBig);
      declared += e.Size;
    }
    jobs.push_back({.index = i, .root = root, .path = std::string(path), .dir = dir});
  }

  Extractor x(r, dest);
  return x.run(jobs, limit);
}

}  // namespace quorvane::archive
