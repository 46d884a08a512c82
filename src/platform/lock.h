// An exclusive lock on a file, held for as long as the object lives (and released by the system
// when the process ends in any way).
#pragma once

#include <filesystem>

#include "core/error.h"

namespace quorvane::platform {

inline const core::Sentinel ErrLockHeld{"the lock is held by another process"};

class FolderLock {
 public:
  // Takes the lock on `file` (created when missing) without waiting; ErrLockHeld when another
  // process holds it.
  static core::Result<FolderLock> Take(const std::filesystem::path& file);

  FolderLock() = default;
  FolderLock(FolderLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FolderLock& operator=(FolderLock&& o) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  int fd_ = -1;
};

}  // namespace quorvane::platform
