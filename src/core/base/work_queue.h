// A fixed number of worker threads taking jobs in the order they were given.
// Bounds how much heavy work (image decoding) runs at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pellum {

class WorkQueue {
 public:
  using Job = std::move_only_function<void()>;

  explicit WorkQueue(unsigned threads);
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;
  // Drops the jobs not yet started (on the calling thread) and waits for the
  // running ones to end.
  ~WorkQueue();

  void post(Job job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pellum
