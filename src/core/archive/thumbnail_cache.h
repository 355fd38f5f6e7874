// Reduced copies of images kept on disk in the user's cache folder, so each is
// made once per version of its file. Entries are named by a digest of what
// they depend on; a changed file (size or modification time) gets new entries
// and its old ones age out. The folder stays under a size cap by dropping the
// least recently used entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/base/unique_fd.h"

namespace pellum {

inline constexpr std::uint64_t kThumbnailCacheCap = 512ull * 1024 * 1024;

struct CacheEntryKey {
  std::string path;  // the file actually read (links followed)
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::string variant;  // what was made of it: "thumb", "preview"
  int edge = 0;
  int page = 1;
};

// A lower-case hex digest naming the entry for `key`.
[[nodiscard]] std::string cache_entry_name(const CacheEntryKey& key);

struct CachedEntry {
  UniqueFd fd;
  std::uint64_t size = 0;
  std::string type;  // the media type its first bytes show (JPEG, PNG or WebP)
};

class ThumbnailCache {
 public:
  ThumbnailCache(std::filesystem::path folder, std::uint64_t cap_bytes = kThumbnailCacheCap);

  // The entry open for reading, marked as just used; nothing when there is none.
  [[nodiscard]] std::optional<CachedEntry> find(const std::string& name);

  // Writes the entry whole or not at all (a reader never sees half of it), then
  // drops least recently used entries while the folder is over its cap.
  [[nodiscard]] Result<void> store(const std::string& name, std::string_view bytes);

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  void evict_locked();

  std::filesystem::path folder_;
  std::uint64_t cap_;
  std::mutex mutex_;
  std::optional<std::uint64_t> total_;  // bytes in the folder, counted on first store
};

}  // namespace pellum
