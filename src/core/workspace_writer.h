// One writer per archive root. Saves arrive on task threads, possibly out of
// order; each carries the page's sequence number. A save that is still waiting
// when a newer one arrives is answered as superseded and never written, and one
// older than what was already accepted is dropped, so a burst ends in one write
// of the newest document and an older document never follows a newer one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/workspace_file.h"

namespace pellum {

enum class SaveState { Written, Conflict, Superseded };

struct QueuedSaveResult {
  SaveState state = SaveState::Superseded;
  SaveOutcome outcome;
};

class WorkspaceWriters {
 public:
  using SaveFunction = std::function<Result<SaveOutcome>(const SaveRequest&)>;

  explicit WorkspaceWriters(SaveFunction save = [](const SaveRequest& r) { return save_workspace(r); });

  // Blocks the calling task thread until this request is written, found to be a
  // conflict, or superseded by a newer one.
  [[nodiscard]] Result<QueuedSaveResult> submit(SaveRequest request, std::uint64_t sequence);

  // Waits until no root has a save waiting or running, at most `limit`;
  // true when everything was written. Called before the program exits.
  bool wait_idle(std::chrono::milliseconds limit);

  // Waits until a save with at least this sequence number has been accepted for
  // the root (tests use it to order saves that arrive on different threads).
  void wait_accepted(const std::string& root, std::uint64_t sequence);

 private:
  struct Ticket {
    SaveRequest request;
    std::uint64_t sequence = 0;
    bool done = false;
    Result<QueuedSaveResult> result = QueuedSaveResult{};
  };
  struct Root {
    std::shared_ptr<Ticket> waiting;
    bool writing = false;
    std::uint64_t newest_sequence = 0;
  };

  SaveFunction save_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Root> roots_;
};

// The program's writers, shared by the commands and the exit path.
WorkspaceWriters& program_workspace_writers();

}  // namespace pellum
