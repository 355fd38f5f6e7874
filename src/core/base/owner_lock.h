// Telling what a live writer of this program is writing from what a killed one
// left behind. Every writer holds an exclusive flock(2) on what it writes (the
// file itself, or the folder it writes into) for as long as it writes. The
// kernel drops the lock when the writer's process ends, however it ends, and
// every process on the machine sees it, other installations and other users
// included (NFS carries such locks between machines). A lock that can be taken
// therefore means that no one is writing there: what is there is a leftover,
// and whoever holds the lock may remove it. A recorded pid, boot id and age
// would not do: a pid is reused, and age says nothing about a slow copy.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/base/unique_fd.h"

namespace pellum {

enum class LockState {
  Taken,          // the caller holds the lock now (until the descriptor is closed)
  HeldElsewhere,  // a live process holds it
  NotSupported,   // the file system keeps no locks: ownership cannot be told
};

// Tries the exclusive lock on `fd` without waiting.
[[nodiscard]] LockState try_lock(int fd);

// Whether `name` under `dir_fd` is still the file or folder open as `fd`:
// a sweeper may have removed it, or something else taken its name, between
// its creation and the lock.
[[nodiscard]] bool still_named(int dir_fd, const std::string& name, int fd);

struct OwnedFolder {
  UniqueFd fd;
  std::string name;
};

// Creates a folder named `prefix` + random digits under `parent_fd` (mode
// 0700) and takes its lock before returning it, so that it is never mistaken
// for a leftover; the errno of the failure otherwise.
[[nodiscard]] std::expected<OwnedFolder, int> create_owned_folder(int parent_fd, std::string_view prefix);

// Opens `name` under `dir_fd` for writing, created with mode 0600 when it is
// missing, never through a symbolic link, and takes its lock. EBUSY when a live
// process holds it.
[[nodiscard]] std::expected<UniqueFd, int> open_owned_file(int dir_fd, const std::string& name);

// ---- a lock that writers on other computers see ----------------------------------------
//
// flock(2) above is enough to tell live work from leftovers, but network file
// systems only emulate it (and not every kernel's SMB client does). A write
// that other computers must wait for (the record beside the data, which every
// installation on a shared folder reads, decides on and replaces) takes an
// fcntl(2) byte-range write lock instead: the kind of lock the NFS (lockd,
// NFSv4) and SMB protocols carry to the server. It is an
// open-file-description lock (F_OFD_SETLK): a classic POSIX lock belongs to the
// process and is dropped when any descriptor of the file closes in it (a
// reader of the same file elsewhere in the program would release it), and two
// threads of one process would never exclude each other. This one belongs to
// the descriptor it was taken on, is dropped when that descriptor closes or the
// process ends however it ends, and two descriptors exclude each other whoever
// holds them. (A lock on a machine that is cut off stays on an NFS or SMB server
// until the server's lease on it expires.)

struct HeldFileLock {
  UniqueFd fd;  // the lock lasts as long as this descriptor stays open
  LockState state = LockState::NotSupported;
};

// Opens `name` under `dir_fd` (made when missing, with the folder's own read and
// write permissions, so that everyone who may write the folder may take the
// lock; never through a symbolic link) and takes the write lock on its first
// byte, waiting up to `wait` for another holder to let go. HeldElsewhere when it
// did not let go in time; NotSupported when the file system keeps no such locks
// (the caller goes on unlocked, as on a share mounted without them). The errno
// when the file cannot be opened.
[[nodiscard]] std::expected<HeldFileLock, int> take_file_lock(int dir_fd, const std::string& name,
                                                              std::chrono::milliseconds wait);

}  // namespace pellum
