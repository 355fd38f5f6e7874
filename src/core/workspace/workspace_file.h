// The workspace kept in the archive root: .pellum-lab/workspace.json holds the
// page's document wrapped in a small header (writer, generation counter, time,
// counts), replaced atomically on every save, with earlier copies kept under
// .pellum-lab/history and a guard against overwriting another installation's save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/replacement_file.h"
#include "core/base/result.h"

namespace pellum {

inline constexpr std::string_view kRecordFolder = ".pellum-lab";
inline constexpr std::string_view kWorkspaceFileName = "workspace.json";
inline constexpr std::string_view kHistoryFolder = "history";

std::filesystem::path record_folder(const std::filesystem::path& root);
std::filesystem::path workspace_file(const std::filesystem::path& root);
std::filesystem::path history_folder(const std::filesystem::path& root);

struct WorkspaceCounts {
  std::int64_t projects = 0;
  std::int64_t experiments = 0;
  std::int64_t files = 0;
};

// What the header of a workspace file says, read without loading the document.
struct WorkspaceHead {
  std::string writer;
  std::string host;
  std::uint64_t generation = 0;
  std::int64_t saved_at_ms = 0;
  WorkspaceCounts counts;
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
// Otherwise the new file counts one past the larger of the two.
[[nodiscard]] WriteDecision decide_write(const std::optional<DiskCounter>& disk, std::uint64_t known,
                                         std::string_view writer);

// ---- reading ---------------------------------------------------------------------------------

// The header of a workspace file; none when the file does not exist. The reader
// stops at the document, so a large workspace costs only its first lines.
[[nodiscard]] Result<std::optional<WorkspaceHead>> read_workspace_head(const std::filesystem::path& file);

// The header members plus "workspace", the document itself; none when absent.
[[nodiscard]] Result<std::optional<Json>> read_workspace_whole(const std::filesystem::path& file);

// ---- saving ------------------------------------------------------------------------------------

struct SaveRequest {
  std::string root;
  std::string document;  // the page's document as JSON text
  // The document already read (put together from its parts); used instead of
  // `document`, and taken by the save rather than copied.
  std::optional<Json> parsed_document;
  std::string writer;    // this installation's id: letters, digits, '-' and '_'
  std::string host;      // the computer's name, to tell people which one wrote
  std::uint64_t known_generation = 0;
  // Keep the file being replaced as a pinned generation (restore, or writing
  // over another installation's save after the user said yes).
  bool keep_previous = false;
  // A conflict file this page made earlier; a later conflict goes on in it.
  std::string conflict_file;
  std::int64_t now_ms = 0;
  std::int64_t utc_offset_ms = 0;
};

struct SaveOutcome {
  bool conflict = false;
  std::uint64_t generation = 0;
  std::int64_t saved_at_ms = 0;
  std::string conflict_file;           // file name inside .pellum-lab, on a conflict
  std::optional<WorkspaceHead> disk;   // the file that was left in place, on a conflict
};

[[nodiscard]] bool is_writer_id(std::string_view id);

// Writes the document as the root's workspace file, or as a conflict file when
// decide_write says so. The replaced file is first kept as a generation, and
// generations the schedule no longer keeps are removed. Every file is replaced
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
};

// The generations under .pellum-lab/history, newest first.
[[nodiscard]] Result<std::vector<HistoryEntry>> list_history(const std::filesystem::path& root);

// A generation by its file name (as list_history gives it); nothing else is read.
[[nodiscard]] Result<std::optional<Json>> read_generation(const std::filesystem::path& root, std::string_view name);

}  // namespace pellum
