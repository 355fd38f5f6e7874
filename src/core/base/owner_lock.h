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

}  // namespace pellum
