// The copy of one batch into its archive directory. Each file is copied to a
// hidden temporary name in that directory while its SHA-256 is taken from the
// same bytes, checked against the size it had when its copy began, flushed,
// and only then given its archive name, never replacing anything there. A
// batch is all or nothing: on a failure or a cancel every file it created is
// removed again, so the next batch takes the same running numbers. A file
// that cannot be opened when its turn comes (gone, unreadable, no longer a
// regular file) is left out of the batch and named with why, as is everything
// the listing of the batch's paths left out (source_listing.h). A batch with a
// journal (archive_journal.h) announces each step there first, so that a
// batch whose program ends before its records are saved can be taken up.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/archive.h"
#include "core/archive/archive_journal.h"
#include "core/archive/source_listing.h"
#include "core/base/result.h"

namespace pellum {

// The failure text of a cancelled batch; the page shows it as a plain notice.
inline constexpr std::string_view kArchiveCancelledText = "归档已取消";

// Temporary copies are hidden files with this prefix in the archive directory.
inline constexpr std::string_view kTempPrefix = ".pellum-part-";
[[nodiscard]] bool is_archive_temp_name(std::string_view file_name);

struct ArchiveProgress {
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t file_count = 0;
  std::string current;  // original name of the file being copied
};

// The steps of one file's copy, named for the test hook below.
enum class CopyStep { OpenSource, CreateTemp, Read, Write, Flush, Rename };

struct CopyOptions {
  std::stop_token stop;
  // Called on the copying thread when a file starts and after every chunk;
  // the caller decides how often to pass it on.
  std::function<void(const ArchiveProgress&)> progress;
  // Told what the batch will copy before the first copy, and so on (see
  // BatchJournal); none for a batch that is recorded by its caller at once.
  BatchJournal* journal = nullptr;
  // Test hook: an errno with which the step fails for the file of that
  // original name, or 0. Unset in the program.
  std::function<int(CopyStep, std::string_view orig_name)> fault;
  // Test hook: called before each chunk is read; it may wait, after which a
  // cancel is honoured. Unset in the program.
  std::function<void(const ArchiveProgress&)> before_chunk;
};

// What a batch did: a record per file copied, in the order of the paths, and
// every file or folder it left out, in the order met.
struct CopyOutcome {
  std::vector<ArchivedFile> files;
  std::vector<SkippedSource> skipped;
};

// The batch's paths are in their page form (path_text.h); folders among them
// are archived with everything below them.
[[nodiscard]] Result<CopyOutcome> copy_into_archive(const ArchiveBatch& batch, const CopyOptions& options = {});

}  // namespace pellum
