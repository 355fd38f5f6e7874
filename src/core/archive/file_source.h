// Local image files shown in the page (thumbnails and previews). The page turns
// an absolute path into an address on the app's own origin; only existing
// regular image files are served, judged by the file actually opened.
//
// Address forms (the query picks what is answered):
//   /__file__/<path>                    the file itself, streamed
//   /__file__/<path>?thumb=<px>         a reduced copy fitting px × px
//   /__file__/<path>?preview=<px>&page=<n>
//                                       a larger copy of page n (from 1)
//   /__file__/<path>?info               width, height, bit depth, pages (JSON)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/base/unique_fd.h"

namespace pellum {

inline constexpr std::string_view kAppOrigin = "pellum://app";
inline constexpr std::string_view kFileSourcePrefix = "/__file__/";

// Reduced copies are made between these edge lengths; a request outside is clamped.
inline constexpr int kMinRenderEdge = 16;
inline constexpr int kMaxRenderEdge = 2048;

enum class FileVariant { Original, Thumb, Preview, Info };

struct FileSourceRequest {
  std::string path;
  FileVariant variant = FileVariant::Original;
  int edge = 0;  // Thumb and Preview: the box the copy fits in
  int page = 1;  // Preview: counted from 1
};

// "/home/u/a b.png" -> "pellum://app/__file__/%2Fhome%2Fu%2Fa%20b.png"
std::string file_source_url(std::string_view absolute_path);

// Nothing when the request path is not a file-source address; a failure when it
// is one that is refused (a NUL or other control character, a malformed query).
std::optional<Result<FileSourceRequest>> parse_file_source(std::string_view request_path);

// An image file opened for serving. `type` is the media type named by the
// extension of the file actually opened (after following links).
struct OpenedImage {
  UniqueFd fd;
  std::string resolved_path;
  std::string type;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

// Opens an absolute path when it ends, after links are followed, in a regular
// file with an image extension (png, jpg, jpeg, tif, tiff, webp, gif, bmp, svg).
// Never blocks on a pipe or device that merely has an image name.
[[nodiscard]] Result<OpenedImage> open_file_source(const std::string& path);

}  // namespace pellum
