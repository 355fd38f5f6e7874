/*
 * Keeps one stop source per running task in a mutex-guarded map; a ticket's destructor calls
 * leave, which removes its entry.
 */
#include "core/bridge/task_control.h"

namespace pellum {

CancelRegistry::Ticket CancelRegistry::enter() {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  auto& source = running_[id];
  if (refusing_) source.request_stop();
  return Ticket(*this, id, source.get_token());
}

std::size_t CancelRegistry::cancel_all() {
  std::lock_guard lock(mutex_);
  for (auto& [id, source] : running_) source.request_stop();
  return running_.size();
}

// Tasks already running are not stopped by this. Called before cancel_all, it leaves no gap for a
// task to start unstopped in between.
void CancelRegistry::refuse_new() {
  std::lock_guard lock(mutex_);
  refusing_ = true;
}

std::size_t CancelRegistry::running() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

void CancelRegistry::leave(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  running_.erase(id);
}

}  // namespace pellum
