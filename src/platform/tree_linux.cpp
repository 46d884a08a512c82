/*
 * Walks and fills a folder tree through directory descriptors instead of full paths. Open holds
 * the root, Enter steps down from it one component at a time and keeps the last folder as current,
 * and Create opens files relative to that folder, so a successful Enter must come first. Both
 * record what they newly made in one list, which RemoveCreated plays backwards. Each returned
 * TreeFile owns its own descriptor and does not depend on the current folder afterwards.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/tree.h"

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {
core::Error sysError(const char* op, const fs::path& p, int err) {
  return core::SysError(op, p.string(), std::error_code(err, std::generic_category()));
}
}  // namespace

TreeFile::~TreeFile() {
  if (fd_ >= 0) ::close(fd_);
}

TreeFile& TreeFile::operator=(TreeFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

core::Error TreeFile::Write(std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t w = ::write(fd_, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path_, errno);
    }
    // write() may take only part of the data, so the loop goes on from where it stopped.
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return {};
}

void TreeFile::SetModified(core::Time t) {
  auto us = t.time_since_epoch().count();
  timespec ts{.tv_sec = static_cast<time_t>(us / 1000000), .tv_nsec = static_cast<long>(us % 1000000) * 1000};
  // Division truncates toward zero, so times before 1970 can leave negative nanoseconds, which
  // timespec does not allow. For -1500000 µs, -1 s and -500000000 ns become -2 s and 500000000 ns.
  if (ts.tv_nsec < 0) {
    ts.tv_sec -= 1;
    ts.tv_nsec += 1000000000;
  }
  timespec times[2] = {ts, ts};
  ::futimens(fd_, times);
}

core::Error TreeFile::Close() {
  // Gives up the descriptor first, so neither a second Close nor the destructor closes it again,
  // even after an error.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return sysError("write", path_, errno);
  return {};
}

core::Result<NoFollowTree> NoFollowTree::Open(const fs::path& root) {
  NoFollowTree t(root);
  t.root_fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (t.root_fd_ < 0) return sysError("open", root, errno);
  return t;
}

NoFollowTree::NoFollowTree(NoFollowTree&& o) noexcept
    : root_(std::move(o.root_)),
      root_fd_(std::exchange(o.root_fd_, -1)),
      cur_fd_(std::exchange(o.cur_fd_, -1)),
      cur_rel_(std::move(o.cur_rel_)),
      created_(std::move(o.created_)) {}

NoFollowTree& NoFollowTree::operator=(NoFollowTree&& o) noexcept {
  if (this != &o) {
    closeCurrent();
    if (root_fd_ >= 0) ::close(root_fd_);
    root_ = std::move(o.root_);
    root_fd_ = std::exchange(o.root_fd_, -1);
    cur_fd_ = std::exchange(o.cur_fd_, -1);
    cur_rel_ = std::move(o.cur_rel_);
    created_ = std::move(o.created_);
  }
  return *this;
}

NoFollowTree::~NoFollowTree() {
  closeCurrent();
  if (root_fd_ >= 0) ::close(root_fd_);
}

void NoFollowTree::closeCurrent() {
  if (cur_fd_ >= 0) ::close(cur_fd_);
  cur_fd_ = -1;
  cur_rel_.clear();
}

core::Error NoFollowTree::Enter(const std::string& rel) {
  // Consecutive files of one folder reuse the open descriptor.
  if (cur_fd_ >= 0 && rel == cur_rel_) return {};
  closeCurrent();
  // The loop closes each folder as it steps into the next, so it starts from a duplicate and
  // root_fd_ stays open.
  int fd = ::dup(root_fd_);
  if (fd < 0) return sysError("open", root_, errno);
  // For "a/b" the first pass has part "a" and sub "a", the second part "b" and sub "a/b". An empty
  // rel skips the loop and leaves the root current.
  for (std::size_t start = 0; !rel.empty();) {
    const std::size_t slash = rel.find('/', start);
    const std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const std::string sub = rel.substr(0, slash);
    int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(fd, part.c_str(), 0755) == 0) {
        // Recorded only when this call made the folder. If someone else made it first (EEXIST), it
        // is opened below but not removed later.
        created_.push_back({sub, true});
      } else if (errno != EEXIST) {
        int err = errno;
        ::close(fd);
        return sysError("mkdir", root_ / sub, err);
      }
      next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    int err = errno;
    ::close(fd);
    if (next < 0) return sysError("open", root_ / sub, err);
    fd = next;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  cur_fd_ = fd;
  cur_rel_ = rel;
  return {};
}

core::Result<TreeFile> NoFollowTree::Create(const std::string& leaf, const std::string& rel) {
  // O_EXCL tells a new file from an existing one. Only a new one is recorded, so RemoveCreated
  // leaves files that were already there, though their old content is gone.
  int fd = ::openat(cur_fd_, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    created_.push_back({rel, false});
  } else if (errno == EEXIST) {
    fd = ::openat(cur_fd_, leaf.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return sysError("open", root_ / rel, errno);
  return TreeFile(fd, root_ / rel);
}

void NoFollowTree::RemoveCreated() {
  closeCurrent();
  // A folder is recorded before what is put in it, so going backwards empties it first.
  // AT_REMOVEDIR fails on a folder that still holds other files, and that folder stays.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    ::unlinkat(root_fd_, it->first.c_str(), it->second ? AT_REMOVEDIR : 0);
  }
  created_.clear();
}

}  // namespace quorvane::platform
