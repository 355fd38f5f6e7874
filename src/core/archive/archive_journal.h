// The journal of one archive batch: a small file in the archive root's record
// folder (.pellum-lab/journal, beside workspace.json, so it outlives a lost
// profile as the records do) that says what the batch is doing before it does
// it. One JSON object a line, each line flushed before the step it announces:
//
//   {"kind":"batch", ids, codes, "startSeq", "files":[{source, origName, planned, size}]}
//       before the first copy;
//   {"kind":"hashed","files":[{temp, size, sha256}]}
//       once every copy is complete and flushed, before any takes its name;
//   {"kind":"named","names":[...]}
//       once the names are taken.
//
// The page removes the journal once the batch's records are saved beside the
// data; a journal found at a start belongs to a batch whose program ended
// before that, and its files become records then (journal_replay.h). While its
// program runs, a journal is locked (flock), so another program on the same
// folder leaves it alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/base/unique_fd.h"

namespace pellum {

inline constexpr std::string_view kJournalFolder = "journal";
inline constexpr std::string_view kJournalPrefix = "batch-";
inline constexpr std::string_view kJournalSuffix = ".jsonl";
// A journal that cannot be read is kept under its name with this added.
inline constexpr std::string_view kUnreadableSuffix = ".unreadable";
// Larger journals are refused unread: some 100,000 files' worth.
inline constexpr std::uint64_t kJournalMaxBytes = std::uint64_t{256} << 20;

std::filesystem::path journal_folder(const std::filesystem::path& root);
std::filesystem::path journal_file(const std::filesystem::path& root, std::string_view batch);

// A batch id as it appears in a file name: 1 to 64 letters, digits, '-' or '_'.
[[nodiscard]] bool is_batch_id(std::string_view id);

// The page's names for a batch: its own id, and the project and experiment
// whose files the batch adds.
struct BatchIds {
  std::string batch;
  std::string project;
  std::string experiment;
};

struct PlannedFile {
  std::string source;      // the path copied from
  std::string orig_name;   // its last component, as the record shows it
  std::string planned;     // the archive name without a collision suffix
  std::uint64_t size = 0;  // when the batch looked at it
};

struct HashedFile {
  std::string temp;  // the temporary copy's name in the archive directory
  std::uint64_t size = 0;
  std::string sha256;
};

struct JournalPlan {
  BatchIds ids;
  std::string project_code;
  std::string tpl_code;
  std::string date;
  std::uint32_t start_seq = 0;
  std::int64_t created_at_ms = 0;
  std::vector<PlannedFile> files;
};

struct JournalContent {
  // False when the first line never reached the disk whole: the batch had
  // copied nothing then.
  bool planned = false;
  JournalPlan plan;
  std::optional<std::vector<HashedFile>> hashed;  // none until every copy was complete
  std::optional<std::vector<std::string>> names;  // none until the names were taken
  // The last line was cut short (the program ended while writing it) and is left out.
  bool torn = false;
};

// Reads a journal's text. A last line cut short, and zero bytes after the
// last line (what a crash can leave at the end of a file being appended to),
// count as never written; anything else that is not a journal line in its
// place is refused with a text that names the line.
[[nodiscard]] Result<JournalContent> parse_journal(std::string_view text);

// The lines as the writer puts them on disk, each ending in a newline.
[[nodiscard]] std::string journal_plan_line(const JournalPlan& plan);
[[nodiscard]] std::string journal_hashed_line(const std::vector<HashedFile>& files);
[[nodiscard]] std::string journal_named_line(const std::vector<std::string>& names);

// What a batch tells its journal, each before it acts on it.
class BatchJournal {
 public:
  virtual ~BatchJournal() = default;
  // Before the first copy; the batch does not start without it. Told again,
  // before anything is hashed, when files were left out on the way.
  [[nodiscard]] virtual Result<void> planned(std::uint32_t start_seq, const std::vector<PlannedFile>& files) = 0;
  // Every copy complete and flushed, before any takes its name; without it
  // none takes its name.
  [[nodiscard]] virtual Result<void> hashed(const std::vector<HashedFile>& files) = 0;
  // The names taken and flushed. Not flushed itself: without it, a restart
  // finds the copies by their digests.
  virtual void named(const std::vector<std::string>& names) = 0;
  // The batch was undone: none of its files is under an archive name.
  virtual void abandoned() = 0;
};

// A journal on disk for one batch into `root`.
class JournalWriter final : public BatchJournal {
 public:
  JournalWriter(std::filesystem::path root, BatchIds ids, std::string project_code, std::string tpl_code,
                std::string date);
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;
  ~JournalWriter() override = default;

  Result<void> planned(std::uint32_t start_seq, const std::vector<PlannedFile>& files) override;
  Result<void> hashed(const std::vector<HashedFile>& files) override;
  void named(const std::vector<std::string>& names) override;
  void abandoned() override;

  // Whether a journal was begun and not abandoned.
  [[nodiscard]] bool open() const { return fd_.get() >= 0; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const BatchIds& ids() const { return plan_.ids; }
  // The locked descriptor, for whoever holds the journal until its records are saved.
  [[nodiscard]] UniqueFd release() { return std::move(fd_); }

 private:
  // Appends one line; a line that fails half way is cut off again.
  Result<void> append(std::string_view line, bool flush);

  std::filesystem::path root_;
  std::filesystem::path path_;
  JournalPlan plan_;
  UniqueFd fd_;
  std::uint64_t length_ = 0;
};

}  // namespace pellum
