#include "core/base/owner_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <thread>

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

namespace {

// One attempt at the write lock on the first byte; Taken, HeldElsewhere or NotSupported.
LockState try_range_lock(int fd) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return LockState::Taken;
    if (errno == EINTR) continue;
    // ENOLCK: an NFS mount without a lock service; EINVAL or ENOSYS: a kernel
    // or file system without open-file-description locks.
    return errno == EAGAIN || errno == EACCES ? LockState::HeldElsewhere : LockState::NotSupported;
  }
}

std::expected<UniqueFd, int> open_lock_file(int dir_fd, const std::string& name) {
  constexpr int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  UniqueFd fd(::openat(dir_fd, name.c_str(), flags | O_CREAT | O_EXCL, 0600));
  if (fd.get() >= 0) {
    struct stat folder {};
    // Best effort: without it only this user can take the lock, as with any file of theirs.
    if (::fstat(dir_fd, &folder) == 0) (void)::fchmod(fd.get(), folder.st_mode & 0666);
  } else if (errno == EEXIST) {
    fd = UniqueFd(::openat(dir_fd, name.c_str(), flags));
  }
  if (fd.get() < 0) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  return fd;
}

}  // namespace

std::expected<HeldFileLock, int> take_file_lock(int dir_fd, const std::string& name, std::chrono::milliseconds wait) {
  auto fd = open_lock_file(dir_fd, name);
  if (!fd) return std::unexpected(fd.error());
  // fcntl offers no bounded wait (F_OFD_SETLKW waits for good, and only a
  // signal breaks it off): the lock is tried again, at first often, then every
  // 25 ms, until the time is up.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const LockState state = try_range_lock(fd->get());
    if (state != LockState::HeldElsewhere || std::chrono::steady_clock::now() >= deadline)
      return HeldFileLock{std::move(*fd), state};
    std::this_thread::sleep_for(std::min(
        pause, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())));
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
}

}  // namespace pellum
