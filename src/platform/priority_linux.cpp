#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/priority.h"

namespace quorvane::platform {

namespace {

constexpr int kLowNice = 10;
constexpr int kCapSysNice = 23;

struct PriorityState {
  std::mutex mu;
  bool lowered = false;
  Lowering how = Lowering::Nice;
  int nice_before = 0;
};

PriorityState& state() {
  static PriorityState s;
  return s;
}

std::vector<pid_t> idsIn(const std::filesystem::path& dir) {
  std::vector<pid_t> ids;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    pid_t id = 0;
    const std::string name = e.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), id).ec == std::errc()) ids.push_back(id);
  }
  return ids;
}

// The threads of a process: /proc/<pid>/task.
std::vector<pid_t> threadsOf(const std::string& pid) { return idsIn("/proc/" + pid + "/task"); }

// Every process started by this one, and by those, at any depth.
std::vector<pid_t> descendants() {
  std::vector<pid_t> found;
  std::set<pid_t> seen;
  std::vector<std::string> todo{"self"};
  while (!todo.empty()) {
    std::string pid = todo.back();
    todo.pop_back();
    for (pid_t tid : threadsOf(pid)) {
      std::ifstream in("/proc/" + pid + "/task/" + std::to_string(tid) + "/children");
      pid_t child = 0;
      while (in >> child) {
        if (seen.insert(child).second) {
          found.push_back(child);
          todo.push_back(std::to_string(child));
        }
      }
    }
  }
  return found;
}

bool mayRaisePriority() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    std::uint64_t caps = 0;
    std::istringstream(line.substr(7)) >> std::hex >> caps;
    return (caps >> kCapSysNice) & 1u;
  }
  return false;
}

// The nice value of one thread, or nothing when it cannot be read.
std::optional<int> niceOf(pid_t tid) {
  errno = 0;
  int n = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (n == -1 && errno != 0) return std::nullopt;
  return n;
}

bool setPolicy(pid_t tid, int policy) {
  sched_param p{};
  return ::sched_setscheduler(tid, policy, &p) == 0;
}

// Lowers one thread; true when it took.
bool lowerThread(pid_t tid, Lowering how) {
  if (how == Lowering::Nice) return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kLowNice) == 0;
  return ::sched_getscheduler(tid) == SCHED_OTHER && setPolicy(tid, SCHED_BATCH);
}

// Undoes lowerThread where the thread still carries what it set; true when nothing was refused.
bool restoreThread(pid_t tid, Lowering how, int nice_before) {
  if (how == Lowering::Nice) {
    if (niceOf(tid) != kLowNice) return true;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_before) == 0;
  }
  if (::sched_getscheduler(tid) != SCHED_BATCH) return true;
  return setPolicy(tid, SCHED_OTHER);
}

std::uint64_t field(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc()) return UINT64_MAX;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return v;
}

}  // namespace

Lowering chooseLowering(int nice_now, std::uint64_t rlimit_nice, bool may_raise) {
  // The kernel lets a thread lower its nice value to n only when 20 - n is within RLIMIT_NICE
  // (or with CAP_SYS_NICE). A nice value the process could not return from would keep it slow for
  // the rest of the run, so then the batch class, which it may always leave, stands in.
  if (may_raise) return Lowering::Nice;
  if (rlimit_nice != RLIM_INFINITY &&
      static_cast<std::int64_t>(20 - nice_now) > static_cast<std::int64_t>(rlimit_nice)) {
    return Lowering::Batch;
  }
  return Lowering::Nice;
}

bool LowerPriority() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (s.lowered) return false;
  auto nice_now = niceOf(0);
  if (!nice_now) return false;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NICE, &lim) != 0) lim.rlim_cur = 0;
  Lowering how = chooseLowering(*nice_now, lim.rlim_cur, mayRaisePriority());
  if (how == Lowering::Nice && *nice_now >= kLowNice) return false;  // started lower already
  if (!lowerThread(::gettid(), how)) return false;
  for (pid_t tid : threadsOf("self")) {
    if (tid != ::gettid()) (void)lowerThread(tid, how);
  }
  s.lowered = true;
  s.how = how;
  s.nice_before = *nice_now;
  return true;
}

bool RestorePriority() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (!s.lowered) return true;
  if (!restoreThread(::gettid(), s.how, s.nice_before)) return false;
  for (pid_t tid : threadsOf("self")) (void)restoreThread(tid, s.how, s.nice_before);
  for (pid_t pid : descendants()) {
    for (pid_t tid : threadsOf(std::to_string(pid))) (void)restoreThread(tid, s.how, s.nice_before);
  }
  s.lowered = false;
  return true;
}

std::optional<CPUTimes> parseProcStat(std::string_view text) {
  if (text.substr(0, 4) != "cpu ") return std::nullopt;
  text.remove_prefix(4);
  // user nice system idle iowait irq softirq steal (guest time is already inside user and nice)
  std::uint64_t v[8] = {};
  int n = 0;
  for (; n < 8; ++n) {
    std::uint64_t x = field(text);
    if (x == UINT64_MAX) break;
    v[n] = x;
  }
  if (n < 4) return std::nullopt;
  CPUTimes t;
  t.Idle = v[3] + v[4];
  t.Kernel = v[2] + v[5] + v[6] + t.Idle;
  t.User = v[0] + v[1] + v[7];
  return t;
}

std::optional<CPUTimes> SystemTimes() {
  std::ifstream in("/proc/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return parseProcStat(line);
}

}  // namespace quorvane::platform
