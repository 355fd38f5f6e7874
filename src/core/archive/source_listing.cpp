/*
 * Turns the files and folders a person chose into a flat list of files, with a second list of what
 * was left out and why. Lister takes one chosen entry at a time: a file is added directly, a
 * folder is walked depth first in name order. Both lists and the set of visited folders are shared
 * by all entries of a call. An entry that cannot be used is noted and the work goes on; a stop
 * request ends it, and list_sources then returns a cancelled failure instead of a partial list.
 */
#include "core/archive/source_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "core/archive/archive_copy.h"
#include "core/base/os_error.h"
#include "core/base/path_text.h"
#include "core/base/utf8_text.h"

namespace pellum {
namespace {

// Trailing slashes go first, so "/a/b/" gives "b". The root has nothing after its slash and stays
// "/".
std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

// A folder that already ends in a slash gets no second one: "/" and "a" give "/a".
std::string joined(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

SkipReason reason_of_lookup(int error) {
  // ENOTDIR means that a parent in the path is not a folder, so the entry cannot exist either.
  return error == ENOENT || error == ENOTDIR ? SkipReason::Missing : SkipReason::Unreadable;
}

class Lister {
 public:
  explicit Lister(const std::stop_token& stop) : stop_(stop) {}

  bool add_entry(const std::string& text) {
    const auto path = path_from_page(text);
    if (!path || path->empty()) {
      // There is no usable path to take a name from, so the text is shown as it came.
      skip(text, SkipReason::BadName, {});
      return true;
    }
    // The lossy text is for display; the file is reached through the undecoded path.
    const std::string shown = decode_utf8_lossy(last_component(*path));
    // The entry itself is what the person chose: a link to it is followed.
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
      // Saved at once, since later calls may overwrite errno.
      const int error = errno;
      skip(shown, reason_of_lookup(error), os_error_text(error));
      return true;
    }
    if (S_ISREG(st.st_mode)) {
      take(*path, shown, st);
    } else if (S_ISDIR(st.st_mode)) {
      return walk(*path, shown, st, 0);
    } else {
      skip(shown, SkipReason::NotRegular, {});
    }
    return true;
  }

  SourceListing take_listing() { return std::move(listing_); }

 private:
  void take(const std::string& path, std::string shown, const struct stat& st) {
    listing_.files.push_back({path, std::move(shown), static_cast<std::uint64_t>(st.st_size)});
  }
  void skip(std::string shown, SkipReason reason, std::string detail) {
    listing_.skipped.push_back({std::move(shown), reason, std::move(detail)});
  }

  // False once a stop is asked for.
  bool walk(const std::string& path, const std::string& shown, const struct stat& st, std::size_t depth) {
    if (stop_.stop_requested()) return false;
    // Device and inode identify a folder whatever path led to it. When /a/b is chosen and then /a,
    // b is listed the first time and skipped during the walk of /a.
    if (!seen_.insert({st.st_dev, st.st_ino}).second) {
      skip(shown + "/", SkipReason::LinkedFolder, "该文件夹已在本批中列出");
      return true;
    }
    // A chosen folder has depth 0, so kMaxFolderDepth levels are entered. This also bounds the
    // recursion.
    if (depth >= kMaxFolderDepth) {
      skip(shown + "/", SkipReason::Unreadable, "文件夹层级超过 " + std::to_string(kMaxFolderDepth) + " 层");
      return true;
    }
    // Opened without following a link, so a folder swapped for one since it
    // was looked at is not entered.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      // fdopendir takes over the descriptor only when it succeeds; after a failure it must be
      // closed here.
      if (fd >= 0) ::close(fd);
      skip(shown + "/", error == ENOENT ? SkipReason::Vanished : SkipReason::Unreadable, os_error_text(error));
      return true;
    }
    // All names are collected and the folder closed before any child is visited, so a deep tree
    // does not hold one descriptor per level.
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared first.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int read_error = errno;
    ::closedir(dir);
    // The names read before the error are still walked below.
    if (read_error != 0) skip(shown + "/", SkipReason::Unreadable, os_error_text(read_error));
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
      const std::string child = joined(path, name);
      const std::string child_shown = shown + "/" + decode_utf8_lossy(name);
      struct stat own {};
      // lstat shows a link as a link, which stat would hide; the branches below treat links apart
      // from real folders.
      if (::lstat(child.c_str(), &own) != 0) {
        const int error = errno;
        skip(child_shown, error == ENOENT ? SkipReason::Vanished : SkipReason::Unreadable, os_error_text(error));
        continue;
      }
      if (S_ISDIR(own.st_mode)) {
        if (!walk(child, child_shown, own, depth + 1)) return false;
      } else if (S_ISREG(own.st_mode)) {
        take(child, child_shown, own);
      } else if (S_ISLNK(own.st_mode)) {
        struct stat target {};
        if (::stat(child.c_str(), &target) != 0) {
          const int error = errno;
          skip(child_shown, reason_of_lookup(error), os_error_text(error));
        } else if (S_ISREG(target.st_mode)) {
          // The target's status is passed on, so the size listed is that of the file, not of the
          // link.
          take(child, child_shown, target);
        } else if (S_ISDIR(target.st_mode)) {
          // Linked folders are not entered, which keeps the walk from leaving the chosen tree
          // through a link.
          skip(child_shown, SkipReason::LinkedFolder, {});
        } else {
          skip(child_shown, SkipReason::NotRegular, {});
        }
      } else {
        skip(child_shown, SkipReason::NotRegular, {});
      }
    }
    return true;
  }

  // Held by reference, so the caller's token must outlive the Lister; in list_sources it does.
  const std::stop_token& stop_;
  SourceListing listing_;
  std::set<std::pair<dev_t, ino_t>> seen_;
};

}  // namespace

std::string_view skip_reason_key(SkipReason reason) {
  switch (reason) {
    case SkipReason::Missing: return "missing";
    case SkipReason::Vanished: return "vanished";
    case SkipReason::NotRegular: return "not_regular";
    case SkipReason::LinkedFolder: return "linked_folder";
    case SkipReason::Unreadable: return "unreadable";
    case SkipReason::BadName: return "bad_name";
  }
  return "unreadable";
}

Json to_json(const SkippedSource& skipped) {
  Json out = Json::object();
  out["name"] = skipped.name;
  out["reason"] = std::string(skip_reason_key(skipped.reason));
  out["detail"] = skipped.detail;
  return out;
}

Result<SourceListing> list_sources(const std::vector<std::string>& entries, const std::stop_token& stop) {
  Lister lister(stop);
  for (const auto& entry : entries) {
    // add_entry returns false only for a stop, so every failure here is a cancellation. The check
    // before it also covers entries that are plain files, which never reach walk().
    if (stop.stop_requested() || !lister.add_entry(entry))
      return fail(FailureKind::cancelled, std::string(kArchiveCancelledText));
  }
  return lister.take_listing();
}

}  // namespace pellum
