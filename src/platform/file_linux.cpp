/*
 * Wraps raw descriptors in InputFile and OutputFile, each owning one and closing it when
 * destroyed. InputFile::Open checks what the path is before opening and again on the open
 * descriptor, and marks its refusals with the sentinels so callers can tell them apart.
 * ReadSmallFile builds on it with links refused and a size limit, while PrivateFolder and
 * CreateNew serve the writing side.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file.h"

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {

std::error_code sys(int err) { return {err, std::generic_category()}; }

// What a status says about a path that was to be read as a file; no error for a regular file.
core::Error notAFile(const fs::path& path, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return core::Error::Marked("open " + path.string() + ": is a directory", ErrIsFolder);
  return core::Error::Marked("open " + path.string() + ": not a regular file", ErrNotRegular);
}

// The error number comes in as an argument because calls made while building the message could
// change errno.
core::Error openError(const fs::path& path, int err, bool no_links) {
  core::Error e = core::SysError("open", path.string(), sys(err));
  // ENOTDIR means a parent in the path is not a folder, so nothing can exist there: the same as a
  // missing file.
  if (err == ENOENT || err == ENOTDIR) return core::Error::Marked(e.text(), ErrNoFile);
  // With O_NOFOLLOW this is how open reports a link; without it the error means too many links and
  // stays unmarked.
  if (err == ELOOP && no_links) return core::Error::Marked(e.text(), ErrNotRegular);
  if (err == EISDIR) return core::Error::Marked(e.text(), ErrIsFolder);
  return e;
}

}  // namespace

core::Result<InputFile> InputFile::Open(const fs::path& path, bool no_links) {
  // Look before opening: opening a device or a pipe may itself do something (or, without
  // O_NONBLOCK, wait for a writer that never comes).
  struct stat st {};
  // lstat sees the link itself, stat what it leads to.
  int rc = no_links ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
  if (rc != 0) return openError(path, errno, no_links);
  if (no_links && S_ISLNK(st.st_mode)) {
    return core::Error::Marked("open " + path.string() + ": is a link", ErrNotRegular);
  }
  if (core::Error err = notAFile(path, st)) return err;

  // O_NONBLOCK still matters after the look, as a pipe could have taken the file's place; O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (no_links ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return openError(path, errno, no_links);
  // The entry may have been swapped between the look and the open.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return core::Error::Marked("open " + path.string() + ": not a regular file", ErrNotRegular);
  }
  // Non-blocking mode was needed only for the open, so it is taken off again.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  InputFile f;
  f.fd_ = fd;
  // st was refilled by fstat, so the size belongs to the opened file and not to the earlier look.
  f.size_ = static_cast<std::uint64_t>(st.st_size);
  f.path_ = path;
  return f;
}

// The source is left at -1, so its destructor does not close the descriptor that has moved here.
InputFile::InputFile(InputFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), size_(o.size_), path_(std::move(o.path_)) {}

InputFile& InputFile::operator=(InputFile&& o) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
    path_ = std::move(o.path_);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

core::Result<std::size_t> InputFile::Read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    // Fewer than n bytes is not the end; only 0 is.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return core::SysError("read", path_.string(), sys(errno));
  }
}

core::Result<OutputFile> OutputFile::CreateNew(const fs::path& path) {
  // O_EXCL makes an existing entry an error, even a link that leads nowhere.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return core::SysError("open", path.string(), sys(errno));
  OutputFile f;
  f.fd_ = fd;
  f.path_ = path;
  return f;
}

OutputFile::OutputFile(OutputFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

// An error from this close is lost; a caller that needs it must call Close first.
OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

core::Error OutputFile::Write(std::string_view data) {
  while (!data.empty()) {
    // write may take only part of the data, so the loop goes on with the rest. After an error,
    // part of it may already be in the file.
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::SysError("write", path_.string(), sys(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

core::Error OutputFile::Close() {
  if (fd_ < 0) return {};
  // The descriptor is given up before the result is known: Linux frees it even when close reports
  // an error, and closing it again could hit a number since reused. EINTR is ignored for the same
  // reason.
  int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) return core::SysError("close", path_.string(), sys(errno));
  return {};
}

core::Error PrivateFolder(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    // Missing parents get the default permissions; only dir itself is made private.
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return core::SysError("mkdir", dir.parent_path().string(), ec);
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return core::SysError("mkdir", dir.string(), sys(errno));
  struct stat st {};
  // lstat, so a link to a folder is refused instead of being taken for the folder.
  if (::lstat(dir.c_str(), &st) != 0) return core::SysError("stat", dir.string(), sys(errno));
  if (!S_ISDIR(st.st_mode)) return core::Error::New("mkdir " + dir.string() + ": not a directory");
  // Another user's folder is refused whatever its mode, since its owner could still enter.
  if (st.st_uid != ::geteuid()) return core::Error::New("mkdir " + dir.string() + ": owned by another user");
  // The mask takes in the setuid, setgid and sticky bits, so mode 02700 is reset too.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return core::SysError("chmod", dir.string(), sys(errno));
  }
  return {};
}

core::Result<std::string> ReadSmallFile(const fs::path& path, std::size_t limit) {
  auto f = InputFile::Open(path, true);
  if (!f) return f.error();
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = f->Read(buf, sizeof buf);
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(buf, *n);
    // Counts the bytes really read, so a file that grows meanwhile is caught too. With a limit of
    // 100, 100 bytes pass and 101 fail.
    if (out.size() > limit) return core::Error::New("read " + path.string() + ": file too large");
  }
}

}  // namespace quorvane::platform
