/*
 * Runs a program and gathers both its output streams through one pipe. RunCommand finds the
 * program, has spawn start it in a process group of its own, then alternates between reading the
 * pipe without blocking and asking whether the child has ended. A passed time limit or an ended
 * context kills the group. After the loop a bounded last read picks up what is left, and the wait
 * status becomes the exit code.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/strings.h"
#include "platform/command.h"

extern char** environ;

namespace quorvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Owns a descriptor; closes it once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  // Marks the descriptor as gone, so RunCommand can close an end early and the destructor then
  // does nothing.
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

core::Error spawn(const std::string& program, const std::vector<std::string>& argv, int out_fd, pid_t& pid) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers lead into argv, which outlives the call; the cast only fits the C signature.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copies at 1 and 2 do not inherit the pipe's close-on-exec flag, so they survive the exec.
  // The duplication must come before the closing of everything from 3 up.
  posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out_fd, STDERR_FILENO);
  // Only 0-2 go to the program: descriptors opened elsewhere without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals and the blocked mask would otherwise carry over into the program.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 means a new group numbered after the child's pid, which is what lets RunCommand kill
  // -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  // Attributes without their flag are ignored by posix_spawn.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return core::Error::Format("exec: {}: {}", argv[0], std::strerror(rc));
  return {};
}

void take(CommandResult& r, const char* data, std::size_t n, std::size_t max) {
  // With max 10 and 8 bytes kept, a read of 5 has room for 2: two are appended and OutputCut is
  // set.
  std::size_t room = r.Output.size() < max ? max - r.Output.size() : 0;
  if (n > room) r.OutputCut = true;
  r.Output.append(data, std::min(n, room));
}

// Reads what is there without waiting (at most `rounds` reads); false at the end of the output.
bool drain(int fd, CommandResult& r, std::size_t max, int rounds = 1 << 30) {
  char buf[16384];
  // The last call from RunCommand allows 64 rounds of 16384 bytes, 1 MiB, so a descendant that
  // keeps writing cannot hold it forever.
  for (int i = 0; i < rounds; ++i) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      take(r, buf, static_cast<std::size_t>(n), max);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An empty pipe gives true; the end of the output or a real read error gives false, and the
    // caller then closes its end.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

// -1 is RunCommand's mark for a lost status and must be ruled out before the wait macros look at
// it.
int exitCode(int status) { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::string FindProgram(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  const char* path = std::getenv("PATH");
  if (!path) return {};
  for (const auto& dir : core::Split(path, ":")) {
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + std::string(name);
    struct stat st {};
    // Execute permission alone would also let a folder through, hence the test for a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

core::Result<CommandResult> RunCommand(const core::Context& ctx, const std::vector<std::string>& argv,
                                       const CommandOptions& opts) {
  if (argv.empty() || argv[0].empty()) return core::Error::New("no program to start");
  std::string program = argv[0];
  // A name with a slash is used as it stands, without a PATH search.
  if (program.find('/') == std::string::npos) {
    program = FindProgram(argv[0]);
    if (program.empty()) return core::Error::Format("exec: {}: {}", argv[0], std::strerror(ENOENT));
  }
  if (ctx.Done()) return ctx.Err();

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return core::Error::Format("pipe: {}", std::strerror(errno));
  Fd read_end(fds[0]), write_end(fds[1]);
  pid_t pid = 0;
  if (auto err = spawn(program, argv, write_end.fd, pid)) return err;
  // While this process held a write end, the pipe would never report the end of the output.
  write_end.reset();
  ::fcntl(read_end.fd, F_SETFL, ::fcntl(read_end.fd, F_GETFL) | O_NONBLOCK);

  std::optional<Clock::time_point> limit;
  if (opts.TimeLimit > Clock::duration::zero()) limit = Clock::now() + opts.TimeLimit;

  CommandResult r;
  int status = 0;
  bool exited = false;
  while (!exited) {
    Stop stop = Stop::None;
    if (ctx.Done()) stop = Stop::Context;
    // Tested second, so the time limit is the one reported when both have happened.
    if (limit && Clock::now() >= *limit) stop = Stop::TimeLimit;
    if (stop != Stop::None) {
      ::kill(-pid, SIGKILL);
      // Collects the killed child so that no zombie stays behind; a signal only restarts the wait.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      r.Stopped = stop;
      exited = true;
      break;
    }
    // Wake for output, for the end of the program, for the time limit, and often enough to see
    // the context end (it offers no descriptor to wait on).
    auto wait = std::chrono::milliseconds(read_end.fd >= 0 ? 100 : 5);
    if (limit) {
      // Rounded up, so a remainder of 0.3 ms waits 1 ms instead of spinning at zero.
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*limit - Clock::now()));
    }
    if (read_end.fd >= 0) {
      pollfd p{read_end.fd, POLLIN, 0};
      // The limit may have just passed, making wait negative, which poll would take as waiting
      // without end; hence the floor of 0.
      int n = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
      // Closing at the end of the output keeps poll from returning at once in every round; the
      // loop then sleeps in short steps until the child ends.
      if (n > 0 && !drain(read_end.fd, r, opts.MaxOutput)) read_end.reset();
    } else {
      (void)ctx.SleepFor(std::max(wait, std::chrono::milliseconds(0)));
    }
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) exited = true;
    if (w < 0 && errno == ECHILD) {  // reaped elsewhere (SIGCHLD ignored): the status is lost
      status = -1;
      exited = true;
    }
  }
  // What the program wrote just before it ended; a descendant that keeps the pipe open does not
  // hold the caller up.
  if (read_end.fd >= 0) (void)drain(read_end.fd, r, opts.MaxOutput, 64);
  r.ExitCode = r.Stopped == Stop::None ? exitCode(status) : -1;
  return r;
}

}  // namespace quorvane::platform
