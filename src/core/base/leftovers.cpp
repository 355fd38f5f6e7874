/*
 * Measures and deletes folder trees, and turns a list of leftovers into JSON. Both walks take an
 * open folder and a name in it, list the children with folder_names and recurse with the child
 * folder's own descriptor, so no full path is resolved again. Links are never followed.
 */
#include "core/base/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/unique_fd.h"

namespace pellum {
namespace {

// Deeper than anything this program writes; a tree beyond it is left alone.
constexpr int kMaxDepth = 32;

// Links, special files and whatever cannot be examined or opened count as 0.
std::uint64_t bytes_below(int dir_fd, const std::string& name, int depth) {
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISREG(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
  if (!S_ISDIR(info.st_mode) || depth >= kMaxDepth) return 0;
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return 0;
  std::uint64_t total = 0;
  for (const auto& child : folder_names(fd.get())) total += bytes_below(fd.get(), child, depth + 1);
  return total;
}

int remove_below(int dir_fd, const std::string& name, int depth) {
  // Tried first without asking for the type: a link goes itself, not its target, and a name
  // already gone is success.
  if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  // Linux answers EISDIR for a folder, POSIX names EPERM; any other error is final.
  if (errno != EISDIR && errno != EPERM) return errno;
  if (depth >= kMaxDepth) return ELOOP;
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? 0 : errno;
  int first = 0;
  for (const auto& child : folder_names(fd.get()))
    if (const int error = remove_below(fd.get(), child, depth + 1); error != 0 && first == 0) first = error;
  // A child that stayed makes this fail with ENOTEMPTY; the child's own error, met first, is the
  // one returned.
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0) first = errno;
  return first;
}

}  // namespace

Json to_json(const std::vector<Leftover>& leftovers) {
  Json out = Json::array();
  for (const auto& leftover : leftovers) {
    Json item = Json::object();
    item["path"] = leftover.path;
    item["kind"] = leftover.kind;
    item["size"] = leftover.bytes;
    item["in_use"] = leftover.in_use;
    item["removed"] = leftover.removed;
    if (!leftover.error.empty()) item["error"] = leftover.error;
    out.push_back(std::move(item));
  }
  return out;
}

std::uint64_t tree_bytes(int dir_fd, const std::string& name) { return bytes_below(dir_fd, name, 0); }

int remove_tree(int dir_fd, const std::string& name) { return remove_below(dir_fd, name, 0); }

// Collects the names before returning, so callers may delete entries without disturbing a running
// readdir. A folder that cannot be opened looks empty.
std::vector<std::string> folder_names(int dir_fd) {
  std::vector<std::string> names;
  // A fresh open has its own read position, and closedir closes it while dir_fd stays the
  // caller's.
  const int listing = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace pellum
