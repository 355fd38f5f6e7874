// The page's files, compiled into the program brotli-compressed and decoded
// when served.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellum {

struct EmbeddedAsset {
  const char* path;  // request path, e.g. "/app.js"
  const unsigned char* data;
  std::size_t compressed_size;
  std::size_t size;
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

struct ServedAsset {
  std::string body;
  std::string content_type;
};

// "text/javascript; charset=utf-8" for "x.js", and so on; octet-stream otherwise.
std::string content_type_for(std::string_view path);

// The request's path part alone decides: "app.js?v=21" and "/app.js" give the
// same body; "", "/" and "index.html" give the page.
std::string normalise_request_path(std::string_view request);

// The decompressed body for a request, or nothing for a path not in the table.
std::optional<ServedAsset> serve_asset(std::string_view request);

}  // namespace pellum
