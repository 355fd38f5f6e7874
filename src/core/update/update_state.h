// The updater's shared state: what the last check found, which installer is
// ready, and whether a check or a download is running. Each lock is held only
// while a value is copied or replaced, and no code path holds both at once.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace pellum {

// A Debian package of the found version, from the version document's "linux" section.
struct LinuxPackage {
  std::string url;
  std::string file_name;  // may be empty; the download decides the name
  std::string sha256;     // 64 hex digits, always present
};

struct UpdateInfo {
  std::string version;                          // as the version document gives it, trimmed
  std::string notes;                            // may be empty
  std::string url;                              // may be empty or relative; the download decides what to use
  std::string sha256;                           // expected digest of the installer; empty when the document names none
  std::optional<LinuxPackage> linux_package{};  // only with a URL and a digest
};

class UpdateState {
 public:
  [[nodiscard]] std::optional<UpdateInfo> info() const {
    std::lock_guard lock(info_mutex_);
    return info_;
  }
  void set_info(std::optional<UpdateInfo> info) {
    std::lock_guard lock(info_mutex_);
    info_ = std::move(info);
  }

  [[nodiscard]] std::optional<std::string> downloaded() const {
    std::lock_guard lock(downloaded_mutex_);
    return downloaded_;
  }
  void set_downloaded(std::optional<std::string> path) {
    std::lock_guard lock(downloaded_mutex_);
    downloaded_ = std::move(path);
  }

  // At most one check runs: taken by an atomic swap, released by a store.
  std::atomic<bool> checking{false};
  // At most one download runs, so two tasks never write the same partial file.
  std::atomic<bool> downloading{false};

 private:
  mutable std::mutex info_mutex_;
  std::optional<UpdateInfo> info_;
  mutable std::mutex downloaded_mutex_;
  std::optional<std::string> downloaded_;
};

}  // namespace pellum
