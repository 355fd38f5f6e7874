#include "core/base/owner_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>

namespace pellum {

LockState try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockState::Taken;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockState::HeldElsewhere : LockState::NotSupported;
  }
}

bool still_named(int dir_fd, const std::string& name, int fd) {
  struct stat by_name {
  }, open{};
  return ::fstatat(dir_fd, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         by_name.st_dev == open.st_dev && by_name.st_ino == open.st_ino;
}

std::expected<OwnedFolder, int> create_owned_folder(int parent_fd, std::string_view prefix) {
  std::random_device device;
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::string name = std::string(prefix) + std::to_string(device());
    if (::mkdirat(parent_fd, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    UniqueFd fd(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Gone already: a sweeper took it for a leftover between mkdir and open.
    if (fd.get() < 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(errno);
    }
    const LockState lock = try_lock(fd.get());
    // A sweeper holds it and is removing it: leave it to that sweeper.
    if (lock == LockState::HeldElsewhere) continue;
    if (lock == LockState::Taken && !still_named(parent_fd, name, fd.get())) continue;
    return OwnedFolder{std::move(fd), std::move(name)};
  }
  return std::unexpected(EEXIST);
}

std::expected<UniqueFd, int> open_owned_file(int dir_fd, const std::string& name) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
    if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
    const LockState lock = try_lock(fd.get());
    if (lock == LockState::HeldElsewhere) return std::unexpected(EBUSY);
    // Removed by a sweeper between the open and the lock: open it afresh.
    if (lock == LockState::Taken && !still_named(dir_fd, name, fd.get())) continue;
    return fd;
  }
  return std::unexpected(EBUSY);
}

}  // namespace pellum
