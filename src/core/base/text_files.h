// Reading the beginning of a text file for a preview, and writing a text file
// under a given directory without ever leaving a half-written file behind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pellum {

// A preview never needs more than this, and bounding it keeps a stray click on
// a multi-gigabyte file from holding the main thread.
inline constexpr std::size_t kReadTextLimit = 262144;

// The first kReadTextLimit bytes of the regular file at `path`, decoded with
// decode_utf8_lossy (core/base/utf8_text.h). A byte-order mark is kept as U+FEFF. Fails with the
// system's description of the error when the file cannot be opened or read.
[[nodiscard]] Result<std::string> read_text_prefix(const std::string& path);

// Writes `content` as-is (UTF-8, no byte-order mark) to `root` joined with
// `name`, creating `root` and its missing parents first, and answers the full
// path. `name` must stay inside `root`: absolute names, names with a ".."
// component and names that reach outside through a linked directory are
// refused. The file is replaced atomically (temporary file beside it, then
// rename), so a failure leaves either the old content or the new, never a part.
[[nodiscard]] Result<std::string> write_text_file(const std::string& root, const std::string& name,
                                                  std::string_view content);

}  // namespace pellum
