#include "core/archive/thumbnail_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "core/base/os_error.h"
#include "core/base/replacement_file.h"
#include "core/base/sha256.h"

namespace pellum {
namespace {

// Bumped whenever the way copies are made changes, so old entries are not reused.
constexpr std::string_view kRecipe = "webp-q85-p999-1";
constexpr std::string_view kTempSuffix = ".tmp";

bool is_temporary(const std::string& name) { return name.starts_with('.') && name.ends_with(kTempSuffix); }

// Copies are JPEG when opaque and WebP otherwise (entries of earlier runs are
// all WebP); what the bytes begin with tells which.
std::string media_type_of(int fd) {
  char head[12] = {};
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  const std::string_view bytes(head, got > 0 ? static_cast<std::size_t>(got) : 0);
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  return "image/webp";
}

}  // namespace

std::string cache_entry_name(const CacheEntryKey& key) {
  std::string text;
  for (const std::string& part :
       {std::string(kRecipe), key.path, std::to_string(key.size), std::to_string(key.mtime_ns), key.variant,
        std::to_string(key.edge), std::to_string(key.page)}) {
    text += part;
    text += '\0';  // no part can contain a NUL, so the joined text is unambiguous
  }
  Sha256 hasher;
  hasher.update(text);
  return hasher.hex_digest();
}

ThumbnailCache::ThumbnailCache(std::filesystem::path folder, std::uint64_t cap_bytes)
    : folder_(std::move(folder)), cap_(cap_bytes) {}

std::optional<CachedEntry> ThumbnailCache::find(const std::string& name) {
  CachedEntry entry;
  entry.fd.reset(::open((folder_ / name).c_str(), O_RDONLY | O_CLOEXEC));
  if (entry.fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(entry.fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
  entry.size = static_cast<std::uint64_t>(st.st_size);
  entry.type = media_type_of(entry.fd.get());
  // The modification time records the last use; eviction goes by it.
  (void)::futimens(entry.fd.get(), nullptr);
  return entry;
}

Result<void> ThumbnailCache::store(const std::string& name, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return fail(os_failure(ec, "创建缓存目录失败："));
  const std::filesystem::path final_path = folder_ / name;
  // The temporary file is hidden and ends in ".tmp", so counting and eviction
  // pass over it while it is written and remove it when a run left it behind.
  // Entries show what the user's images hold: for this user's eyes only.
  auto file = ReplacementFile::create(final_path, LinkAtTarget::Replace, {}, 0600);
  if (!file) return fail(os_failure(file.error(), "写入缓存失败："));
  if (auto written = file->write(bytes); !written) return fail(os_failure(written.error(), "写入缓存失败："));
  // Two stores of one entry at once may both count it; the next eviction counts the folder afresh.
  struct stat before {};
  const bool replaced = ::stat(final_path.c_str(), &before) == 0;
  // A folder that could not be flushed still holds the entry; at worst a crash costs it, and it is made again.
  if (auto committed = file->commit(); !committed && !file->renamed())
    return fail(os_failure(committed.error(), "写入缓存失败："));

  std::lock_guard lock(mutex_);
  if (!total_) {
    // First store of this run: count what earlier runs left (this entry included).
    std::uint64_t total = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder_, ec)) {
      std::error_code item_ec;
      if (item.is_regular_file(item_ec) && !is_temporary(item.path().filename().string()))
        total += item.file_size(item_ec);
    }
    total_ = total;
  } else {
    *total_ += bytes.size();
    if (replaced) *total_ -= std::min<std::uint64_t>(*total_, static_cast<std::uint64_t>(before.st_size));
  }
  if (*total_ > cap_) evict_locked();
  return {};
}

void ThumbnailCache::evict_locked() {
  struct Item {
    std::filesystem::path path;
    std::uint64_t size;
    std::int64_t used_ns;
  };
  std::vector<Item> items;
  std::uint64_t total = 0;
  std::error_code ec;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t stale_temp_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - std::chrono::hours(1)).count();
  for (const auto& item : std::filesystem::directory_iterator(folder_, ec)) {
    struct stat st {};
    if (::lstat(item.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::int64_t used = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (is_temporary(item.path().filename().string())) {
      // Left by a run that ended while writing; one being written now is younger.
      if (used < stale_temp_ns) std::filesystem::remove(item.path(), ec);
      continue;
    }
    items.push_back({item.path(), static_cast<std::uint64_t>(st.st_size), used});
    total += static_cast<std::uint64_t>(st.st_size);
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.used_ns < b.used_ns; });
  // Down to 90 % of the cap, so the next few stores do not each scan the folder.
  const std::uint64_t target = cap_ - cap_ / 10;
  for (const Item& item : items) {
    if (total <= target) break;
    std::error_code remove_ec;
    if (std::filesystem::remove(item.path, remove_ec)) total -= item.size;
  }
  total_ = total;
}

}  // namespace pellum
