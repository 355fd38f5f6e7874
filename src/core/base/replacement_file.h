// Writing a file without risking the one it replaces: the bytes go to a fresh
// temporary file beside the target, which is flushed and renamed over the
// target only once it is complete, and the folder is flushed after the rename.
// Until then the old file stays as it was. Every whole-file replace in the
// program goes through here, including files that another writer filled.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pellum {

// What a symbolic link standing at the target means. A place the user chose
// (an export's save dialog) follows it, so the link keeps working and a device
// or pipe there is written directly. A name inside a folder the program
// guards replaces the link itself, so a link can never carry a write out of it.
enum class LinkAtTarget { Follow, Replace };

// The steps of a replace, in order. Tests make one fail by answering an errno
// value for it; 0 lets it run.
enum class ReplaceStep { CreateTemporary, Write, SyncFile, Close, Rename, SyncFolder };
using ReplaceFault = std::function<int(ReplaceStep)>;

class ReplacementFile {
 public:
  // Creates the temporary file in the target's folder (with Follow, the folder
  // a link at the target points into). Fails with the errno value; nothing is
  // created then. A replaced regular file's permissions are kept; a new file
  // gets `mode` less the umask.
  [[nodiscard]] static std::expected<ReplacementFile, int> create(const std::filesystem::path& target,
                                                                  LinkAtTarget links = LinkAtTarget::Follow,
                                                                  ReplaceFault fault = {}, unsigned mode = 0666);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~ReplacementFile();

  // Writes all bytes at the current position, resuming short and interrupted writes.
  [[nodiscard]] std::expected<void, int> write(std::string_view bytes);
  // Moves the write position (container formats patch headers after the data).
  // Fails on a target written directly when it cannot seek (a pipe).
  [[nodiscard]] std::expected<void, int> seek(std::uint64_t offset);
  [[nodiscard]] std::expected<std::uint64_t, int> position() const;
  // Flushes the data to disk, closes the file, renames it over the target and
  // flushes the folder. After a failure the temporary file is removed and the
  // target is untouched, except for a failed folder flush: it is reported
  // although the new content is already in place, since the new name may not
  // survive a crash.
  [[nodiscard]] std::expected<void, int> commit();

  // Empty when the target is written directly.
  const std::filesystem::path& temporary_path() const { return temporary_; }
  // True once the new content stands under the target's name: after a commit
  // that succeeded, or one whose only failure was the folder flush.
  [[nodiscard]] bool renamed() const { return renamed_; }

 private:
  friend std::expected<void, int> commit_written_file(const std::filesystem::path& temporary,
                                                      const std::filesystem::path& target, const ReplaceFault& fault);

  ReplacementFile(std::filesystem::path destination, std::filesystem::path temporary, int fd, ReplaceFault fault)
      : destination_(std::move(destination)), temporary_(std::move(temporary)), fd_(fd), fault_(std::move(fault)) {}
  void discard() noexcept;
  int injected(ReplaceStep step) const { return fault_ ? fault_(step) : 0; }

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  ReplaceFault fault_;
  bool committed_ = false;
  bool renamed_ = false;
};

// Puts a complete file that another writer filled (the web view saving a
// download, a streamed installer) in place of `target` the way commit() does:
// flushed, renamed over the target (a link standing there is replaced, not
// followed), the folder flushed. `temporary` must be in the target's folder.
// A failure before the rename removes it and leaves the target untouched.
[[nodiscard]] std::expected<void, int> commit_written_file(const std::filesystem::path& temporary,
                                                           const std::filesystem::path& target,
                                                           const ReplaceFault& fault = {});

// Replaces the file at `target` with exactly `bytes`.
[[nodiscard]] std::expected<void, int> replace_file_contents(const std::filesystem::path& target,
                                                             std::string_view bytes,
                                                             LinkAtTarget links = LinkAtTarget::Follow,
                                                             const ReplaceFault& fault = {});

}  // namespace pellum
