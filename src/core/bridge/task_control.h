// Cancelling the tasks of one kind that run now, and pacing their progress
// events so that the page is not flooded.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>

namespace pellum {

class CancelRegistry {
 public:
  // Held by a running task; leaving the registry when destroyed.
  class Ticket {
   public:
    Ticket(CancelRegistry& registry, std::uint64_t id, std::stop_token token)
        : registry_(registry), id_(id), token_(std::move(token)) {}
    ~Ticket() { registry_.leave(id_); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    [[nodiscard]] const std::stop_token& token() const { return token_; }

   private:
    CancelRegistry& registry_;
    std::uint64_t id_;
    std::stop_token token_;
  };

  [[nodiscard]] Ticket enter();
  // Asks every running task to stop; how many there were.
  std::size_t cancel_all();
  // From now on a task is stopped as it enters (the program is ending).
  void refuse_new();
  [[nodiscard]] std::size_t running() const;

 private:
  void leave(std::uint64_t id);

  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::stop_source> running_;
  std::uint64_t next_id_ = 0;
  bool refusing_ = false;
};

// Lets an event through at most once per interval; the first one always.
class ProgressGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressGate(Clock::duration interval) : interval_(interval) {}
  [[nodiscard]] bool due(Clock::time_point now) {
    if (passed_ && now - last_ < interval_) return false;
    passed_ = true;
    last_ = now;
    return true;
  }

 private:
  Clock::duration interval_;
  Clock::time_point last_{};
  bool passed_ = false;
};

}  // namespace pellum
