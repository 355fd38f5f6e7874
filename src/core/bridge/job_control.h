// Long host work the page follows and may stop: a job id chosen by the page,
// progress events passed to the page entry's `job`, and a cancel
// flag that the `cancel_job` command sets.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/bridge/dispatcher.h"

namespace pellum {

class JobRegistry {
 public:
  // Registers a job until the returned handle is dropped. An id already
  // running gets a fresh flag of its own; cancel then reaches the newest.
  class Handle {
   public:
    Handle(JobRegistry& registry, std::string id, std::shared_ptr<std::atomic<bool>> flag)
        : registry_(registry), id_(std::move(id)), flag_(std::move(flag)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { registry_.forget(id_, flag_); }
    [[nodiscard]] bool cancelled() const { return flag_->load(); }
    [[nodiscard]] const std::string& id() const { return id_; }

   private:
    JobRegistry& registry_;
    std::string id_;
    std::shared_ptr<std::atomic<bool>> flag_;
  };

  [[nodiscard]] std::unique_ptr<Handle> start(const std::string& id);
  // True when a job of that id was running.
  bool cancel(std::string_view id);

 private:
  void forget(const std::string& id, const std::shared_ptr<std::atomic<bool>>& flag);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> running_;
};

// Sends {"job", "state":"progress", "done", "total"} to the page at most every
// 150 ms, and always for the first and the last step.
class JobProgress {
 public:
  JobProgress(HostServices& host, std::string job) : host_(host), job_(std::move(job)) {}
  void report(std::uint64_t done, std::uint64_t total, bool force = false);

 private:
  HostServices& host_;
  std::string job_;
  std::chrono::steady_clock::time_point last_{};
  bool sent_ = false;
};

// cancel_job {job}: sets the job's cancel flag; answers whether it was running.
void register_job_commands(Dispatcher& dispatcher, JobRegistry& jobs);

}  // namespace pellum
