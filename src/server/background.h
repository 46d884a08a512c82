// Work that outlives the request that started it (the installations of an imported list): each
// task runs on a thread of its own with a context that ends when the server closes, and closing
// waits for the tasks to stop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/context.h"
#include "core/error.h"

namespace quorvane::server {

class Background {
 public:
  Background();
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  using Task = std::function<void(const core::Context&)>;
  // Starts a task; refused once Stop has been called.
  core::Error Run(Task task);
  // Ends the tasks' context and waits for them to return (at most `wait`). False when some were
  // still running at the end.
  bool Stop(std::chrono::milliseconds wait);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::server
