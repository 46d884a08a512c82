/*
 * Holds an flock through an open descriptor; fd_ is the only state, -1 means nothing is held, and
 * closing the descriptor gives the lock up.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/lock.h"

namespace quorvane::platform {

core::Result<FolderLock> FolderLock::Take(const std::filesystem::path& file) {
  // O_CLOEXEC keeps programs started later from inheriting the descriptor and with it the lock.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return core::SysError("open", file.string(), std::error_code(errno, std::generic_category()));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return core::Error::Of(ErrLockHeld);
    return core::SysError("flock", file.string(), std::error_code(err, std::generic_category()));
  }
  FolderLock l;
  l.fd_ = fd;
  return l;
}

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorvane::platform
