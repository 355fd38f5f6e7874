// Ownership of a file descriptor from the line that opens it, and the one
// loop that writes a whole buffer to one.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "core/base/os_error.h"
#include "core/base/result.h"

namespace pellum {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }

  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  // Hands the descriptor to a new owner (a stream that closes it).
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  // Closes now and returns 0 or close()'s errno: some file systems report a
  // failed write only there, so a writer must look at it.
  [[nodiscard]] int close_checked() {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

// Writes every byte, going on after short writes and interrupted calls;
// 0 or the errno of the failure.
[[nodiscard]] inline int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The same, with the system's text for a failure.
[[nodiscard]] inline Result<void> write_all(int fd, std::string_view bytes) {
  if (const int error = write_fully(fd, bytes); error != 0) return fail(os_failure(error));
  return {};
}

}  // namespace pellum
