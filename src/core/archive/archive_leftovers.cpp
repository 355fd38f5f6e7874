/*
 * Walks an archive root down to its dated folders, lists what killed writers left there, and
 * deletes it on request. The walk goes by open descriptors, handing staging folders directly under
 * the root to one function and third-level folders to another. Both try the owner's lock before
 * the shared last step decides on removal. Names are sorted before use, so the list follows a
 * fixed order.
 */
#include "core/archive/archive_leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "core/archive/archive_copy.h"
#include "core/archive/staging_folder.h"
#include "core/base/os_error.h"
#include "core/base/owner_lock.h"
#include "core/base/unique_fd.h"

namespace pellum {
namespace fs = std::filesystem;
namespace {

// Archive folders are root/<project>/<template>/<date>; links are followed
// there as the copy follows them, and nothing deeper is looked at.
constexpr int kArchiveDepth = 3;

// O_DIRECTORY makes a plain file fail to open, so walk passes over it without a type check.
UniqueFd open_folder(int dir_fd, const std::string& name) {
  return UniqueFd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The lock's outcome is recorded even when only listing. remove returns 0 or an errno and runs
// only with the lock taken; a leftover held elsewhere comes back in use, with no error.
void finish(Leftover& leftover, Sweep sweep, LockState lock, const std::function<int()>& remove) {
  leftover.in_use = lock == LockState::HeldElsewhere;
  if (sweep != Sweep::Remove) return;
  if (lock == LockState::NotSupported) {
    leftover.error = "文件系统不支持文件锁，无法确认没有其他程序正在写入";
    return;
  }
  if (lock != LockState::Taken) return;
  if (const int error = remove(); error != 0) leftover.error = os_error_text(error);
  else leftover.removed = true;
}

void sweep_staging(int root_fd, const fs::path& root, const std::string& name, Sweep sweep,
                   std::vector<Leftover>& out) {
  // O_NOFOLLOW keeps a link with a staging name from being opened, so it is neither listed nor
  // removed.
  UniqueFd folder(::openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return;
  Leftover leftover{(root / name).string(), kImportLeftoverKind, tree_bytes(root_fd, name), false, false, {}};
  leftover.path = fs_text(leftover.path);
  const LockState lock = try_lock(folder.get());
  // folder stays open until the function returns, so a lock taken on it still holds while the tree
  // is removed.
  finish(leftover, sweep, lock, [&] { return remove_tree(root_fd, name); });
  out.push_back(std::move(leftover));
}

void sweep_archive_folder(int dir_fd, const fs::path& dir, Sweep sweep, std::vector<Leftover>& out) {
  std::vector<std::string> temps;
  for (auto& name : folder_names(dir_fd))
    if (is_archive_temp_name(name)) temps.push_back(std::move(name));
  // Returning before the lock is tried leaves folders without temporary copies unlocked.
  if (temps.empty()) return;
  std::sort(temps.begin(), temps.end());
  // The folder's lock answers for every temporary copy in it.
  const LockState lock = try_lock(dir_fd);
  for (const auto& name : temps) {
    struct stat info {};
    // A name may be gone since the listing; links and folders are passed over too.
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    Leftover leftover{
        fs_text((dir / name).string()), kCopyLeftoverKind, static_cast<std::uint64_t>(info.st_size), false, false, {}};
    finish(leftover, sweep, lock, [&] { return ::unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno; });
    out.push_back(std::move(leftover));
  }
}

void walk(int dir_fd, const fs::path& dir, int depth, Sweep sweep, std::vector<Leftover>& out) {
  // The root is depth 0, a project 1, a template 2 and a date 3, where the descent ends.
  if (depth == kArchiveDepth) {
    sweep_archive_folder(dir_fd, dir, sweep, out);
    return;
  }
  std::vector<std::string> names = folder_names(dir_fd);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (depth == 0 && is_import_staging_name(name)) {
      sweep_staging(dir_fd, dir, name, sweep, out);
      continue;
    }
    if (is_archive_temp_name(name)) continue;
    UniqueFd child = open_folder(dir_fd, name);
    if (child.get() >= 0) walk(child.get(), dir / name, depth + 1, sweep, out);
  }
}

}  // namespace

std::vector<Leftover> sweep_archive_root(const fs::path& root, Sweep sweep) {
  std::vector<Leftover> out;
  if (root.empty() || !root.is_absolute()) return out;
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.get() < 0) return out;
  walk(root_fd.get(), root, 0, sweep, out);
  return out;
}

}  // namespace pellum
