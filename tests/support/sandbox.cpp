#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "support/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <thread>

namespace quorvane::testkit {

ScopedEnv::ScopedEnv(std::string name) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) saved_ = v;
}

ScopedEnv::~ScopedEnv() { Set(saved_); }

void ScopedEnv::Set(const std::optional<std::string>& value) const {
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void Sandbox::SetUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  ASSERT_NE(made, nullptr);
  root_ = std::filesystem::canonical(made);
  std::filesystem::create_directories(root_ / "home");
  // Tests may change these too (and TMPDIR); all are put back when the test ends.
  const std::pair<const char*, std::optional<std::string>> vars[] = {
      {"HOME", (root_ / "home").string()},
      {"XDG_CONFIG_HOME", (root_ / "home/.config").string()},
      {"XDG_CACHE_HOME", (root_ / "home/.cache").string()},
      {"XDG_DATA_HOME", (root_ / "home/.local/share").string()},
      {"TMPDIR", std::nullopt},
  };
  for (const auto& [name, value] : vars) {
    env_.push_back(std::make_unique<ScopedEnv>(name));
    if (value) env_.back()->Set(value);
  }
}

void Sandbox::TearDown() {
  env_.clear();
  std::error_code ec;
  // Make read-only folders made by a test removable again.
  for (auto it = std::filesystem::recursive_directory_iterator(
           root_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
    }
  }
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path Sandbox::Write(const std::string& rel, const std::string& content) const {
  auto p = root_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::filesystem::path BinaryDir() {
  const char* v = std::getenv("QUORVANE_TEST_BINARY_DIR");
  return v ? std::filesystem::path(v) : std::filesystem::path(QUORVANE_BINARY_DIR);
}

bool Until(const std::function<bool()>& condition, std::chrono::milliseconds deadline, const std::string& message) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << message << " (waited " << deadline.count() << " ms)";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool SetImmutable(const std::filesystem::path& p, bool on) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

}  // namespace quorvane::testkit
