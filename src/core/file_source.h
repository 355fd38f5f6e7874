// Local image files shown in the page (thumbnails and previews). The page turns
// an absolute path into a URL on the app's own origin; only existing regular
// image files are served.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pellum {

inline constexpr std::string_view kAppOrigin = "pellum://app";
inline constexpr std::string_view kFileSourcePrefix = "/__file__/";

// "/home/u/a b.png" -> "pellum://app/__file__/%2Fhome%2Fu%2Fa%20b.png"
std::string file_source_url(std::string_view absolute_path);

// The local path a request path names, or nothing when it is not a file-source request.
std::optional<std::string> file_source_path(std::string_view request_path);

struct ServedFile {
  std::string body;
  std::string content_type;
};

// Reads the file when it is an existing regular file with an image extension
// (png, jpg, jpeg, tif, tiff, webp, gif, bmp, svg); refuses anything else.
[[nodiscard]] Result<ServedFile> read_file_source(const std::string& path);

std::string percent_encode_component(std::string_view text);
std::string percent_decode(std::string_view text);

}  // namespace pellum
