#include "server/background.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvane::server {

// Shared with the tasks' threads, so that a task still running after a Stop that gave up waiting
// never touches freed memory.
struct Background::State {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
  bool stopped = false;
  core::Context ctx;
  core::CancelFunc cancel;
};

Background::Background() : state_(std::make_shared<State>()) {
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  state_->ctx = ctx;
  state_->cancel = cancel;
}

Background::~Background() { Stop(std::chrono::seconds(10)); }

core::Error Background::Run(Task task) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopped) return core::Error::New("программа завершает работу");
    ++state_->running;
  }
  std::thread([state = state_, task = std::move(task)] {
    task(state->ctx);
    std::lock_guard lock(state->mu);
    --state->running;
    state->idle.notify_all();
  }).detach();
  return {};
}

bool Background::Stop(std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mu);
  state_->stopped = true;
  state_->cancel();
  return state_->idle.wait_for(lock, wait, [&] { return state_->running == 0; });
}

}  // namespace quorvane::server
