// The journals of archive batches (archive_journal.h) from the program's side:
// held, locked, from a batch's end until the page has saved its records; and
// at a start, read back from the archive root, with the files each batch
// brought under their archive names checked against the digests it took.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/archive.h"
#include "core/archive/archive_journal.h"
#include "core/base/result.h"
#include "core/base/unique_fd.h"

namespace pellum {

// What one journal found at a start says.
struct InterruptedBatch {
  BatchIds ids;
  std::string folder;  // the batch's archive directory
  // Under their archive names with the content the batch copied, in the
  // batch's order: they become records.
  std::vector<ArchivedFile> archived;
  // Under an archive name the batch took but with other content now: left as they are.
  std::vector<std::string> changed;
  // Never reached an archive name (the program ended while copying).
  std::uint64_t unfinished = 0;
  // A journal that could not be read: why, and the name it is kept under in
  // the journal folder. Nothing else is set then but the batch id its file
  // name carries.
  std::string error;
  std::string kept_as;
};

[[nodiscard]] Json to_json(const InterruptedBatch& batch);

class ArchiveJournals {
 public:
  // Keeps a finished batch's journal, and its lock, until finish().
  void hold(JournalWriter& journal);

  // The journals in `root` whose programs have ended (and those this one
  // holds, for a page that started again), oldest first. A journal of a batch
  // that never began copying is removed; one that cannot be read is renamed
  // aside and reported. Every journal answered is held until finish().
  [[nodiscard]] Result<std::vector<InterruptedBatch>> interrupted(const std::filesystem::path& root);

  // The batch's records are saved: its journal goes. Nothing happens for a
  // batch without one.
  [[nodiscard]] Result<void> finish(const std::filesystem::path& root, std::string_view batch);

 private:
  std::mutex mutex_;
  std::map<std::string, UniqueFd> held_;  // by the journal's path
};

}  // namespace pellum
