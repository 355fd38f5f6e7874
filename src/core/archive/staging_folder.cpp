/*
 * Ties a folder's life to an object: create opens the root, makes the locked folder through that
 * descriptor and hands both to the object, whose destructor removes the tree through the same root
 * descriptor.
 */
#include "core/archive/staging_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "core/base/leftovers.h"
#include "core/base/os_error.h"
#include "core/base/owner_lock.h"

namespace pellum {
namespace fs = std::filesystem;

bool is_import_staging_name(std::string_view name) {
  // The bare prefix does not count: ".pellum-import-" gives false, ".pellum-import-a" true.
  return name.starts_with(kImportStagingPrefix) && name.size() > kImportStagingPrefix.size();
}

Result<StagingFolder> StagingFolder::create(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(os_failure(ec, "创建目录失败："));
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.get() < 0) return fail(os_failure(errno, "创建目录失败："));
  auto folder = create_owned_folder(root_fd.get(), kImportStagingPrefix);
  if (!folder) return fail(os_failure(folder.error(), "创建目录失败："));
  // Joined before the next line moves the name away.
  fs::path path = root / folder->name;
  return StagingFolder(std::move(root_fd), std::move(folder->fd), std::move(folder->name), std::move(path));
}

StagingFolder::StagingFolder(UniqueFd root, UniqueFd folder, std::string name, fs::path path)
    : root_(std::move(root)), folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)) {}

// The body runs before the members are destroyed, so folder_ is still open during the removal.
StagingFolder::~StagingFolder() {
  // Removed while the lock is still held; a failure leaves it to the next start.
  if (root_.get() >= 0 && !name_.empty()) (void)remove_tree(root_.get(), name_);
}

}  // namespace pellum
