/*
 * Finds, awaits and ends processes through /proc, pidfds and signals, and runs helper programs
 * while capturing their output. StopRunning takes its list from RunningIn, which tests each
 * candidate's owner and program path, and hands each process to WaitForExit. RunCapture stands
 * apart: it spawns a child, drains its pipe until end of file or the deadline, then reaps it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "platform/paths.h"
#include "setup/folders.h"
#include "setup/running.h"

extern char** environ;

namespace quorvane::setup {

namespace {

using namespace std::chrono;

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Signal 0 delivers nothing and only tests that the id exists. EPERM also means it exists, but
// under another user.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A process of this user whose program is inside the folder (prefix: the folder and "/").
bool runsFrom(pid_t pid, const std::string& prefix) {
  // Zero and negative ids address whole process groups in kill(), so they must not reach the list
  // that StopRunning signals.
  if (pid <= 0 || pid == ::getpid()) return false;
  struct stat st {};
  std::string proc = "/proc/" + std::to_string(pid);
  if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  std::string program = ProcessProgram(pid);
  return !program.empty() && program.starts_with(prefix);
}

}  // namespace

std::string ProcessProgram(pid_t pid) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return {};
  std::string s = exe.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
  return s;
}

std::vector<pid_t> RunningIn(const fs::path& folder) {
  std::string prefix = platform::CleanPath(folder.string());
  // The closing slash keeps /opt/app from matching /opt/app2/bin. The root folder already ends in
  // one.
  if (prefix != "/") prefix += '/';
  std::vector<pid_t> out;
  // The copy that announced itself first: it is found even where the process list hides paths.
  if (auto text = core::ReadFile(InstanceFile(), 1 << 16)) {
    if (auto v = core::ParseJSON(*text); v && v->is_object()) {
      auto pid = static_cast<pid_t>(core::GetInt(*v, "pid"));
      // The file may be stale and its id taken by another program, so the id counts only after the
      // owner and path test.
      if (runsFrom(pid, prefix)) out.push_back(pid);
    }
  }
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      // Names that are not plain numbers, such as "self", leave `end` on a letter and are skipped.
      if (*end != '\0' || pid <= 0) continue;
      auto p = static_cast<pid_t>(pid);
      if (std::find(out.begin(), out.end(), p) == out.end() && runsFrom(p, prefix)) out.push_back(p);
    }
    ::closedir(d);
  }
  return out;
}

bool WaitForExit(pid_t pid, milliseconds limit) {
  if (pid <= 0) return true;
  int fd = pidfdOpen(pid);
  if (fd >= 0) {
    // A pidfd turns readable when its process ends, which also works for processes that are not
    // our children, where waitpid would fail.
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (rc < 0 && errno == EINTR);
    ::close(fd);
    return rc > 0;
  }
  if (errno == ESRCH) return true;
  // Kernels without pidfd: look again every few milliseconds.
  auto deadline = steady_clock::now() + limit;
  while (alive(pid)) {
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

void StopRunning(const fs::path& folder) {
  std::vector<pid_t> pids = RunningIn(folder);
  if (pids.empty()) return;
  // A polite end first: the program withdraws its running-copy file and lets go of its folders.
  for (pid_t pid : pids) ::kill(pid, SIGTERM);
  // Both deadlines are set once and shared by all the processes. If the first one uses up the 5 s
  // grace, the next ones are checked with 0 ms left and killed at once if still running.
  const auto deadline = steady_clock::now() + milliseconds(15000);
  const auto grace = steady_clock::now() + milliseconds(5000);
  for (pid_t pid : pids) {
    auto left = duration_cast<milliseconds>(grace - steady_clock::now());
    // The time left may be below zero by now, and poll would take a negative timeout as "wait
    // forever".
    if (WaitForExit(pid, std::max(left, milliseconds(0)))) continue;
    ::kill(pid, SIGKILL);
    left = duration_cast<milliseconds>(deadline - steady_clock::now());
    (void)WaitForExit(pid, std::max(left, milliseconds(0)));
  }
}

core::Result<std::string> RunCapture(const std::vector<std::string>& argv, milliseconds limit,
                                     const std::vector<std::string>& extra_env) {
  if (argv.empty()) return core::Error::New("no program to run");
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return core::Error::New(std::string("pipe: ") + std::strerror(errno));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The pipe ends are close-on-exec, but the duplicate made here is not, so the child keeps just
  // its standard output.
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> env;
  // The extra entries go first because getenv returns the first match, which lets them win over an
  // inherited variable of the same name.
  for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  // posix_spawnp returns the error number itself, so `rc` is used for the message and not errno.
  if (rc != 0) {
    ::close(out[0]);
    return core::Error::New(argv[0] + ": " + std::strerror(rc));
  }
  std::string text;
  const auto deadline = steady_clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    // Worked out anew on each turn, so a child that keeps trickling output cannot stretch the
    // limit.
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      timed_out = n == 0;
      break;
    }
    char buf[8192];
    ssize_t got = ::read(out[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  // The child is reaped after a timeout as well, so that no zombie is left behind.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return core::Error::New(argv[0] + ": no answer in time");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // A death by signal is shown the way shells do it: SIGKILL (9) becomes 137.
    core::Error err = core::Error::New(
        argv[0] + ": exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
    return core::Error::WithPayload(err.text(), std::move(text));
  }
  return text;
}

}  // namespace quorvane::setup
