/*
 * Runs each task on a detached thread, destroying the job before the heap release so its captures
 * count.
 */
#include "core/bridge/task_threads.h"

#include <thread>

#include "core/base/heap_release.h"

namespace pellum {

void run_task(std::function<void()> job) {
  job();
  job = nullptr;
  release_free_heap();
}

Dispatcher::Spawn task_thread_spawner() {
  return [](std::function<void()> work) { std::thread(run_task, std::move(work)).detach(); };
}

}  // namespace pellum
