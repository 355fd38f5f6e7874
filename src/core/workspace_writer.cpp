#include "core/workspace_writer.h"

#include <algorithm>

namespace pellum {

WorkspaceWriters::WorkspaceWriters(SaveFunction save) : save_(std::move(save)) {}

Result<QueuedSaveResult> WorkspaceWriters::submit(SaveRequest request, std::uint64_t sequence) {
  std::unique_lock lock(mutex_);
  Root& root = roots_[request.root];
  if (sequence <= root.newest_sequence) return QueuedSaveResult{};  // a newer one is already on its way

  root.newest_sequence = sequence;
  auto mine = std::make_shared<Ticket>();
  if (root.waiting) {
    // The waiting save will never be written; a promise it made to keep the
    // file it replaces passes on to the save that replaces it.
    request.keep_previous = request.keep_previous || root.waiting->request.keep_previous;
    root.waiting->done = true;
    root.waiting->result = QueuedSaveResult{};
  }
  mine->request = std::move(request);
  mine->sequence = sequence;
  root.waiting = mine;
  changed_.notify_all();

  // Each thread writes its own ticket when it is the waiting one and nobody is
  // writing: one write at a time per root, and every answer goes back as soon
  // as its own document is on disk.
  const std::string key = mine->request.root;
  while (!mine->done) {
    Root& r = roots_[key];
    if (!r.writing && r.waiting == mine) {
      r.writing = true;
      r.waiting.reset();
      const SaveRequest job = mine->request;
      lock.unlock();
      Result<SaveOutcome> saved = save_(job);
      lock.lock();
      Root& after = roots_[key];
      after.writing = false;
      if (saved) {
        mine->result = QueuedSaveResult{saved->conflict ? SaveState::Conflict : SaveState::Written, *saved};
      } else {
        mine->result = std::unexpected(saved.error());
      }
      mine->done = true;
      changed_.notify_all();
      break;
    }
    changed_.wait(lock);
  }
  return mine->result;
}

bool WorkspaceWriters::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return std::all_of(roots_.begin(), roots_.end(),
                       [](const auto& entry) { return !entry.second.writing && !entry.second.waiting; });
  });
}

void WorkspaceWriters::wait_accepted(const std::string& root, std::uint64_t sequence) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return roots_[root].newest_sequence >= sequence; });
}

WorkspaceWriters& program_workspace_writers() {
  static WorkspaceWriters writers;
  return writers;
}

}  // namespace pellum
