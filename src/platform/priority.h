// The process's scheduling priority and the processors' busy time, for a quiet start at login.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::platform {

// Lowers the priority of every thread of the process (threads made later inherit it). The way it
// is lowered is one the process can undo on its own: a nice value of 10 when the system lets it
// return to its present nice value, else the batch scheduling class. False when nothing changed.
bool LowerPriority();
// Undoes LowerPriority for the process's threads and for the child processes started meanwhile
// (they inherited it); a process that has set another priority of its own is left alone. False
// when the system refused; calling it without an earlier LowerPriority changes nothing.
bool RestorePriority();

// How the priority gets lowered, given the nice value now, the soft limit of RLIMIT_NICE and
// whether the process may raise priorities at will.
enum class Lowering { Nice, Batch };
Lowering chooseLowering(int nice_now, std::uint64_t rlimit_nice, bool may_raise);

// The processors' time summed over all of them since boot, in the system's ticks. Kernel time
// includes the idle time, like the counters the pacing was designed on.
struct CPUTimes {
  std::uint64_t Idle = 0;
  std::uint64_t Kernel = 0;
  std::uint64_t User = 0;
};
std::optional<CPUTimes> SystemTimes();
// The "cpu" line of /proc/stat.
std::optional<CPUTimes> parseProcStat(std::string_view text);

}  // namespace quorvane::platform
