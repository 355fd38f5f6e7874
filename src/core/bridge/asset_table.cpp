/*
 * Serves the embedded page files. serve_asset normalises the request to a table path, searches the
 * table in order, decompresses the match into a fresh buffer and labels it by its extension.
 * Nothing is kept, so every request decompresses again.
 */
#include "core/bridge/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace pellum {

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
  }};
  // The whole ending must match, case included: "/a.json" does not end in ".js", and "/A.PNG"
  // falls through to octet-stream.
  for (const auto& [ext, type] : kTypes)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return std::string(type);
  return "application/octet-stream";
}

std::string normalise_request_path(std::string_view request) {
  const auto cut = request.find_first_of("?#");
  // Without "?" or "#", cut is npos and substr takes the whole request. "?v=2" leaves an empty
  // path, which becomes "/" and then "/index.html".
  std::string path(request.substr(0, cut));
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path == "/") path = "/index.html";
  return path;
}

std::optional<ServedAsset> serve_asset(std::string_view request) {
  const std::string path = normalise_request_path(request);
  const EmbeddedAsset* end = kEmbeddedAssets + kEmbeddedAssetCount;
  const EmbeddedAsset* found =
      std::find_if(kEmbeddedAssets, end, [&](const EmbeddedAsset& a) { return path == a.path; });
  if (found == end) return std::nullopt;
  std::string body(found->size, '\0');
  // Passed in as the room available and set by the decoder to the bytes written, so a body shorter
  // than the table's size is refused too.
  size_t decoded = body.size();
  if (BrotliDecoderDecompress(found->compressed_size, found->data, &decoded, reinterpret_cast<uint8_t*>(body.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != found->size)
    return std::nullopt;
  return ServedAsset{std::move(body), content_type_for(path)};
}

}  // namespace pellum
