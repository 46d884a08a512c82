#include "core/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace quorvane::core {

namespace {
Error errno_error(const char* op, const std::filesystem::path& p, int err) {
  return Error::Format("{} {}: {}", op, p.string(), std::strerror(err));
}
}  // namespace

Error WriteFileAtomic(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error("open", tmp, errno);
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return errno_error("write", tmp, err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return errno_error("write", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return errno_error("rename", path, err);
  }
  // The rename itself reaches the disk only with its folder.
  SyncFolder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
  return {};
}

void SyncFolder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Result<std::string> ReadFile(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errno_error("open", path, errno ? errno : ENOENT);
  std::string out;
  // A file of known size is read in one piece: growing the text step by step would copy a
  // large file several times over and touch fresh memory with every step.
  std::error_code ec;
  if (const auto size = std::filesystem::file_size(path, ec); !ec && size > 0) {
    const std::size_t want = limit ? std::min<std::size_t>(size, limit) : static_cast<std::size_t>(size);
    out.resize(want);
    in.read(out.data(), static_cast<std::streamsize>(want));
    out.resize(static_cast<std::size_t>(in.gcount()));
  }
  char buf[65536];  // whatever the size did not tell (a file that grew, or one without a size)
  while (in) {
    in.read(buf, sizeof buf);
    out.append(buf, static_cast<std::size_t>(in.gcount()));
    if (limit && out.size() > limit) {
      out.resize(limit);
      break;
    }
  }
  if (in.bad()) return errno_error("read", path, errno ? errno : EIO);
  return out;
}

}  // namespace quorvane::core
