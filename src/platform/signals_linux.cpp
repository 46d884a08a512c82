/*
 * Blocks the stop signals, then leaves a detached thread in sigwait that cancels the returned
 * context when the first one arrives.
 */
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/signals.h"

namespace quorvane::platform {

core::Context StopContext() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A blocked signal stays pending, so one arriving before the thread waits is kept.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  auto [stop, cancel] = core::WithCancel(core::Context::Background());
  std::thread([stop_signals, cancel = cancel] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    cancel();
  }).detach();
  return stop;
}

}  // namespace quorvane::platform
