// One writer per archive root. Saves arrive on task threads, possibly out of
// order; each carries the page's sequence number. A save that is still waiting
// when a newer one arrives is answered as superseded and never written, and one
// older than what was already accepted is dropped, so a burst ends in one write
// of the newest document and an older document never follows a newer one.
//
// A save may carry only the parts of the document that changed (see
// workspace_parts.h). Parts are laid over what the root holds in the order the
// page sent them, whether or not their save is then written: each names the
// save it builds on and waits for it. A save whose parts do not add up to a
// whole document (the host started afresh, or a save it builds on never came)
// is answered as incomplete, and the page sends the whole document once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/workspace/workspace_file.h"
#include "core/workspace/workspace_parts.h"

namespace pellum {

enum class SaveState { Written, Conflict, Superseded, Incomplete };

struct QueuedSaveResult {
  SaveState state = SaveState::Superseded;
  SaveOutcome outcome;
};

class WorkspaceWriters {
 public:
  // Takes the request: a save's document is not copied on its way to the file.
  using SaveFunction = std::function<Result<SaveOutcome>(SaveRequest)>;

  explicit WorkspaceWriters(
      SaveFunction save = [](SaveRequest r) { return save_workspace(std::move(r)); },
      std::chrono::milliseconds predecessor_wait = std::chrono::seconds(10));

  // Blocks the calling task thread until this request is written, found to be a
  // conflict, or superseded by a newer one.
  // With `parts`, the request's document is what the root's parts add up to
  // once they are applied.
  [[nodiscard]] Result<QueuedSaveResult> submit(SaveRequest request, std::uint64_t sequence,
                                                std::optional<PartsUpdate> parts = std::nullopt);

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
    bool from_parts = false;
    bool done = false;
    Result<QueuedSaveResult> result = QueuedSaveResult{};
  };
  struct Root {
    std::shared_ptr<Ticket> waiting;
    bool writing = false;
    std::uint64_t newest_sequence = 0;
    DocumentParts parts;
    std::uint64_t parts_sequence = 0;  // the last save whose parts were applied
    bool parts_whole = false;          // the parts add up to a document
  };

  // Applies a save's parts in the page's order; false when they do not give a
  // whole document. Called with the lock held; may wait on it.
  bool apply_parts(std::unique_lock<std::mutex>& lock, const std::string& key, std::uint64_t sequence,
                   PartsUpdate parts, bool& stale);

  SaveFunction save_;
  std::chrono::milliseconds predecessor_wait_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Root> roots_;
};

}  // namespace pellum
