// The .eln container: a ZIP holding one top folder with ro-crate-metadata.json
// and the data files. Files are streamed in and out in chunks (never whole in
// memory), sized and hashed with SHA-256 as they pass; ZIP64 is used where the
// sizes need it. Reading refuses anything that could write outside the crate,
// any link, and anything much bigger than it claims to be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/result.h"

namespace pellum {

inline constexpr std::string_view kCrateMetadataName = "ro-crate-metadata.json";

// A relative "/"-separated path with no ".." part, no backslash, no NUL, no
// drive letter, valid UTF-8 and not over 4096 bytes. Empty and "." parts are
// allowed (other writers make "folder//file" and "./file") and dropped by
// normal_crate_path; a path of nothing else is not safe.
[[nodiscard]] bool is_safe_crate_path(std::string_view path);
// The safe path with its empty and "." parts dropped; nothing when it is unsafe.
[[nodiscard]] std::optional<std::string> normal_crate_path(std::string_view path);

// Progress of a long transfer, in bytes of file content.
struct TransferProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

struct TransferHooks {
  std::function<bool()> cancelled;                        // polled before every chunk; may be empty
  std::function<void(const TransferProgress&)> progress;  // after every chunk; may be empty
};

// What was streamed for one file.
struct StreamedFile {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

// ---- writing ----------------------------------------------------------------

struct ElnSourceFile {
  std::string entry;   // path below the top folder, in its normal form (normal_crate_path)
  std::string source;  // file on disk; empty when `bytes` holds the content
  std::string bytes;   // content kept by the page
};

enum class ElnWriteOutcome { Written, Cancelled };

// Writes the whole .eln at `target` through a temporary file renamed over it at
// the end, so a failed or cancelled export leaves any earlier file untouched.
// The data files go in first; `metadata` is then called with what was streamed
// for each of them (same order as `files`) and its text becomes
// <top>/ro-crate-metadata.json. A source that changes size while it is read
// fails the export.
[[nodiscard]] Result<ElnWriteOutcome> write_eln(
    const std::filesystem::path& target, std::string_view top_folder, const std::vector<ElnSourceFile>& files,
    const std::function<Result<std::string>(const std::vector<StreamedFile>&)>& metadata, const TransferHooks& hooks);

// ---- reading ----------------------------------------------------------------

struct ElnLimits {
  std::uint64_t max_entries = 100'000;
  std::uint64_t max_metadata_bytes = 64ull << 20;
  std::uint64_t max_total_bytes = 4ull << 40;
  // Above this size a compressed entry may expand at most max_ratio times, and
  // so may the compressed entries together, and the whole content against the
  // size of the file.
  std::uint64_t ratio_floor_bytes = 1ull << 20;
  std::uint64_t max_ratio = 200;
};

struct ElnEntry {
  std::string path;  // below the top folder, in its normal form
  std::uint64_t size = 0;
  std::uint64_t index = 0;
};

class ElnArchive {
 public:
  // Opens and checks the whole archive; reads the metadata text.
  [[nodiscard]] static Result<ElnArchive> open(const std::filesystem::path& zip_path, const ElnLimits& limits = {});

  ElnArchive(ElnArchive&&) noexcept;
  ElnArchive& operator=(ElnArchive&&) noexcept;
  ~ElnArchive();

  [[nodiscard]] const std::string& top_folder() const { return top_; }
  [[nodiscard]] const std::string& metadata() const { return metadata_; }
  // Regular files below the top folder, the metadata file excluded.
  [[nodiscard]] const std::vector<ElnEntry>& files() const { return files_; }
  // The file a crate path names, written with or without the top folder, in
  // any form normal_crate_path accepts; null when there is none.
  [[nodiscard]] const ElnEntry* find(std::string_view path) const;
  [[nodiscard]] std::uint64_t total_bytes() const;

  // Streams one entry to `out`, stopping at the first byte beyond its declared size.
  [[nodiscard]] Result<StreamedFile> extract(const ElnEntry& entry, const std::filesystem::path& out,
                                             const TransferHooks& hooks, TransferProgress& progress);

 private:
  struct Zip;
  explicit ElnArchive(std::unique_ptr<Zip> zip);
  Result<StreamedFile> stream(const ElnEntry& entry, const std::function<Result<void>(std::string_view)>& sink,
                              const TransferHooks& hooks, TransferProgress& progress);

  std::unique_ptr<Zip> zip_;
  std::string top_;
  std::string metadata_;
  std::vector<ElnEntry> files_;
  std::unordered_map<std::string, std::size_t> by_path_;  // normal path -> index in files_
};

// A size as the page writes it in its questions: "512 B", "12 KB", "3.5 MB", "2.0 GB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);

// The text shown for a refused or failed transfer that the user cancelled.
inline constexpr std::string_view kTransferCancelled = "已取消";

}  // namespace pellum
