// The workspace kept in the archive root: .pellum-lab/workspace.json holds the
// page's document, or names the files of its parts (record_store.h), under a
// small header (writer, generation counter, time, counts); it is replaced
// atomically on every save, with earlier copies kept under .pellum-lab/history
// and a guard against overwriting another installation's save.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/replacement_file.h"
#include "core/base/result.h"
#include "core/workspace/record_store.h"

namespace pellum {

inline constexpr std::string_view kRecordFolder = ".pellum-lab";
inline constexpr std::string_view kWorkspaceFileName = "workspace.json";
inline constexpr std::string_view kHistoryFolder = "history";
// Beside the workspace file: the lock every save holds from reading the file to
// replacing it (see save_workspace).
inline constexpr std::string_view kRecordLockName = "record.lock";
// How long a save waits for another process's save to the same root.
inline constexpr std::chrono::milliseconds kRecordLockWait{10'000};

// Levels of arrays and objects the page's document may hold, itself included
// (its own shape needs eight); a record file wraps it in one more. Deeper
// documents are refused as they are read, so no tree that deep is ever built.
inline constexpr std::size_t kMaxDocumentDepth = 64;
inline constexpr std::size_t kMaxRecordDepth = kMaxDocumentDepth + 1;

std::filesystem::path record_folder(const std::filesystem::path& root);
std::filesystem::path workspace_file(const std::filesystem::path& root);
std::filesystem::path history_folder(const std::filesystem::path& root);

// The largest counter a workspace file may carry: the page holds counters as
// numbers, which are exact only up to 2^53 - 1. A file with a larger one is not
// a valid record, and counting stops there.
inline constexpr std::uint64_t kLargestGeneration = (std::uint64_t{1} << 53) - 1;

// What the header of a workspace file says, read without loading the document.
struct WorkspaceHead {
  std::string writer;
  std::string host;
  std::uint64_t generation = 0;
  std::int64_t saved_at_ms = 0;
  WorkspaceCounts counts;
  int format = 1;  // 2: the document is in part files
};

[[nodiscard]] Json to_json(const WorkspaceHead& head);

// ---- the shared-folder guard --------------------------------------------------------------

struct WriteDecision {
  bool conflict = false;
  std::uint64_t generation = 0;  // the counter the new file carries when not a conflict
};

struct DiskCounter {
  std::uint64_t generation = 0;
  std::string writer;
};

// `known` is the counter this page last loaded or wrote. A file whose counter is
// higher was written in between; when another installation wrote it, overwriting
// would lose their save. (A higher counter of this installation's own comes from
// its own earlier run or a save whose answer has not reached the page yet.)
// Otherwise the new file counts one past the larger of the two, at most
// kLargestGeneration.
[[nodiscard]] WriteDecision decide_write(const std::optional<DiskCounter>& disk, std::uint64_t known,
                                         std::string_view writer);

// ---- reading ---------------------------------------------------------------------------------

// The header of a workspace file; none when the file does not exist. The reader
// stops at the document, so a large workspace costs only its first lines, and
// looks at the file's last bytes, so a file cut short fails too. A link, a pipe
// or anything else that is not a regular file fails, and is never followed or
// opened for reading; so does a counter that is not a whole number from 0 to
// kLargestGeneration.
[[nodiscard]] Result<std::optional<WorkspaceHead>> read_workspace_head(const std::filesystem::path& file);

// The record as a document: the header members plus "workspace", the document
// itself (put together from its part files when the file names them); none
// when absent. A file that is not JSON, nests deeper than kMaxRecordDepth or
// holds no document, or a part that is missing, is a failure that says so.
// Every reader of a record, of a generation and of a conflict file goes
// through here.
[[nodiscard]] Result<std::optional<Json>> read_workspace_whole(const std::filesystem::path& file);

// ---- saving ------------------------------------------------------------------------------------

struct SaveRequest {
  std::string root;
  std::string document;  // the page's document as JSON text
  // The document as the host holds its parts; used instead of `document`.
  std::optional<StoredDocument> stored;
  std::string writer;  // this installation's id: letters, digits, '-' and '_'
  std::string host;    // the computer's name, to tell people which one wrote
  std::uint64_t known_generation = 0;
  // Keep the file being replaced as a pinned generation (restore, or writing
  // over another installation's save after the user said yes).
  bool keep_previous = false;
  // A conflict file this page made earlier; a later conflict goes on in it.
  std::string conflict_file;
  std::int64_t now_ms = 0;
  std::int64_t utc_offset_ms = 0;
  std::chrono::milliseconds lock_wait = kRecordLockWait;
};

// A workspace file that could not be read and was written over: why, and the
// pinned generation it was kept as ("" when it held nothing to keep: a link, a
// pipe).
struct ReplacedRecord {
  std::string reason;
  std::string kept;
};

struct SaveOutcome {
  bool conflict = false;
  // The root this page wrote its records into before is gone (a drive not
  // mounted, a folder deleted): nothing is written, so that the records of the
  // files that were there are not silently started afresh somewhere else.
  bool root_missing = false;
  std::uint64_t generation = 0;
  std::int64_t saved_at_ms = 0;
  std::string conflict_file;  // file name inside .pellum-lab, on a conflict
  // The conflict is only that another process was saving to the root and did
  // not finish within the request's lock_wait: this document could not be
  // weighed against theirs, so it was kept aside.
  bool busy = false;
  std::optional<WorkspaceHead> disk;  // the file that was left in place, on a conflict
  std::optional<ReplacedRecord> replaced;
  // The part files this save put in place (or found there), for the holder
  // of the parts to keep.
  StoredNames stored;
  // The record standing there was written by another program and lacks part
  // files this save would only have named: nothing is written, and the saver
  // sends the whole document.
  bool missing_parts = false;
};

// The document a request carries, put together (tests look at it).
[[nodiscard]] Result<Json> request_document(const SaveRequest& request);

[[nodiscard]] bool is_writer_id(std::string_view id);

// Writes the document as the root's workspace file, or as a conflict file when
// decide_write says so. The reading of the file standing there, the decision and
// the replace hold the root's record lock (kRecordLockName, an fcntl lock that
// other computers on a network share see too), so that two processes saving
// against one counter cannot both replace the file; a save that cannot take the
// lock within `lock_wait` goes to its conflict file (`busy`). On a file system
// that keeps no locks the save goes on without. Another installation's newer file counts only when the
// whole of it can be read; one that cannot, like any unreadable file, is
// written over and kept as a pinned generation. The replaced file is first kept
// as a generation, and generations the schedule no longer keeps are removed.
// With a known counter, a root that no longer exists is not made again. Every file is replaced
// whole, so a crash leaves the old content or the new; `fault` lets tests fail
// a step of the final replace.
[[nodiscard]] Result<SaveOutcome> save_workspace(SaveRequest request, const ReplaceFault& fault = {});

// Keeps a document that is being set aside as a pinned generation of its own.
[[nodiscard]] Result<std::string> keep_as_generation(const SaveRequest& request);

struct HistoryEntry {
  std::string name;
  bool pinned = false;
  std::int64_t saved_at_ms = 0;
  std::optional<WorkspaceHead> head;  // none when the file cannot be read
  bool conflict = false;              // a conflict file beside the workspace file
};

// The generations under .pellum-lab/history and the conflict files beside the
// workspace file, newest first.
[[nodiscard]] Result<std::vector<HistoryEntry>> list_history(const std::filesystem::path& root);

// A generation or a conflict file by its name (as list_history gives it); nothing else is read.
[[nodiscard]] Result<std::optional<Json>> read_generation(const std::filesystem::path& root, std::string_view name);

}  // namespace pellum
