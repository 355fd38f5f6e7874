#include "core/workspace/workspace_writer.h"

#include <algorithm>

namespace pellum {

WorkspaceWriters::WorkspaceWriters(SaveFunction save, std::chrono::milliseconds predecessor_wait)
    : save_(std::move(save)), predecessor_wait_(predecessor_wait) {}

bool WorkspaceWriters::apply_parts(std::unique_lock<std::mutex>& lock, const std::string& key, std::uint64_t sequence,
                                   PartsUpdate parts, bool& stale) {
  stale = false;
  const std::uint64_t after = parts.after;
  if (after != 0) {
    // Sent after the save it builds on, but possibly arriving first.
    changed_.wait_for(lock, predecessor_wait_, [&] { return roots_[key].parts_sequence >= after; });
  }
  Root& root = roots_[key];
  if (sequence <= root.parts_sequence) {
    // Something newer is already laid down; these parts would take it back.
    stale = true;
    return false;
  }
  const bool builds_on_held = after == 0 || (root.parts_sequence == after && root.parts_whole);
  // Applied even when they cannot make a whole: the saves after this one build on it.
  root.parts.apply(std::move(parts));
  root.parts_sequence = sequence;
  root.parts_whole = builds_on_held && root.parts.complete();
  changed_.notify_all();
  return root.parts_whole;
}

Result<QueuedSaveResult> WorkspaceWriters::submit(SaveRequest request, std::uint64_t sequence,
                                                  std::optional<PartsUpdate> parts) {
  std::unique_lock lock(mutex_);
  const bool from_parts = parts.has_value();
  if (parts) {
    bool stale = false;
    if (!apply_parts(lock, request.root, sequence, std::move(*parts), stale))
      return QueuedSaveResult{stale ? SaveState::Superseded : SaveState::Incomplete, {}};
  }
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
  mine->from_parts = from_parts;
  root.waiting = mine;
  changed_.notify_all();

  // Each thread writes its own ticket when it is the waiting one and nobody is
  // writing: one write at a time per root, and every answer goes back as soon
  // as its own document is on disk.
  const std::string key = mine->request.root;
  while (!mine->done) {
    Root& r = roots_[key];
    if (!r.writing && r.waiting == mine) {
      // The ticket is no longer the waiting one once it writes: nothing reads its request again.
      SaveRequest job = std::move(mine->request);
      if (mine->from_parts) {
        // Nothing newer was applied since this save's parts, or it would no
        // longer be the waiting one: the parts are its document.
        if (!r.parts_whole) {
          r.waiting.reset();
          mine->result = QueuedSaveResult{SaveState::Incomplete, {}};
          mine->done = true;
          changed_.notify_all();
          break;
        }
        job.stored = r.parts.stored();
      }
      r.writing = true;
      r.waiting.reset();
      lock.unlock();
      Result<SaveOutcome> saved = save_(std::move(job));
      lock.lock();
      Root& after = roots_[key];
      after.writing = false;
      if (saved && mine->from_parts) after.parts.note_stored(saved->stored);
      if (saved && saved->missing_parts) {
        // Another program's record stands, without files these parts named:
        // the page sends the whole document, and every part is written.
        after.parts.forget_stored();
        mine->result = QueuedSaveResult{SaveState::Incomplete, {}};
      } else if (saved) {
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

}  // namespace pellum
