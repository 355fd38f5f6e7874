// The threads task commands run on: one for each task, started for it and
// ending with it, which first gives back to the system what its job freed.
#pragma once

#include <functional>

#include "core/bridge/dispatcher.h"

namespace pellum {

// Runs `job` on the calling thread, drops it (and what it captured, the
// command's arguments among them), then returns the heap's free pages
// (core/base/heap_release.h).
void run_task(std::function<void()> job);

// Starts each task on a thread of its own that runs it through run_task.
[[nodiscard]] Dispatcher::Spawn task_thread_spawner();

}  // namespace pellum
