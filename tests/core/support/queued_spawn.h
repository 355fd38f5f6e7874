// A Dispatcher::Spawn that keeps the tasks it is given until the test runs
// them, on the test's own thread: work a function hands off happens at a
// point the test chooses, and a test sees whether any was handed off at all.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/bridge/dispatcher.h"

namespace pellum::testing {

class QueuedSpawn {
 public:
  [[nodiscard]] Dispatcher::Spawn spawn() {
    return [this](std::function<void()> task) { tasks_.push_back(std::move(task)); };
  }
  [[nodiscard]] std::size_t pending() const { return tasks_.size(); }
  // Runs the tasks handed over so far, in order; tasks they hand over wait for the next call.
  void run_all() {
    std::vector<std::function<void()>> tasks = std::move(tasks_);
    tasks_.clear();
    for (auto& task : tasks) task();
  }

 private:
  std::vector<std::function<void()>> tasks_;
};

}  // namespace pellum::testing
