// What a batch is asked to archive, as files: each entry the page names (a
// path in its page form, path_text.h) is a regular file, or a folder whose
// regular files are taken with everything below it. Whatever is not taken is
// named with why, never left out in silence.
//
// Inside a folder nothing leads out of it: a link to a folder is not followed
// (it is named as such), while a link to a regular file is taken as that file.
// Special files (pipes, sockets, devices) are named and never opened. A file's
// original name is its path from the dropped folder on, the folder's own name
// first ("plate1/A01/ch1.tif"), so that plate, well and channel folders stay in
// the record; names that are not UTF-8 are shown with U+FFFD, while the path
// keeps the real bytes.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pellum {

enum class SkipReason {
  Missing,       // no such file when the batch looked
  Vanished,      // listed, and gone (or moved) when its copy began
  NotRegular,    // a pipe, socket, device or other special file
  LinkedFolder,  // a link to a folder inside a dropped folder, or a folder met twice
  Unreadable,    // no permission, or the system refused to read it
  BadName,       // the page's text names no local path
};

// The reason as the page's answer carries it: "missing", "vanished",
// "not_regular", "linked_folder", "unreadable", "bad_name".
[[nodiscard]] std::string_view skip_reason_key(SkipReason reason);

struct SkippedSource {
  std::string name;  // as the record would have shown it
  SkipReason reason = SkipReason::Missing;
  std::string detail;  // the system's description, or a text of its own; empty where the reason says it all
};

// {"name", "reason", "detail"}
Json to_json(const SkippedSource& skipped);

struct ListedSource {
  std::string path;        // the real bytes
  std::string orig_name;   // shown in the record, valid UTF-8
  std::uint64_t size = 0;  // when it was listed
};

struct SourceListing {
  std::vector<ListedSource> files;
  std::vector<SkippedSource> skipped;
};

// Folders deeper than this below a dropped one are named, not entered.
inline constexpr std::size_t kMaxFolderDepth = 256;

// The files of `entries` in order; a folder's entries in byte order of their
// names, each subfolder's files where its name falls. Fails only when
// `stop` is asked for (with the cancel text of a batch).
[[nodiscard]] Result<SourceListing> list_sources(const std::vector<std::string>& entries,
                                                 const std::stop_token& stop = {});

}  // namespace pellum
