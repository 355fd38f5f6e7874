/*
 * Converts between plain and percent-encoded text through GLib, copying each result into a
 * std::string and releasing GLib's memory.
 */
#include "core/uri_text.h"

#include <glib.h>

#include <memory>

namespace pellum {

std::string uri_escape(std::string_view text, const char* keep) {
  std::unique_ptr<char, decltype(&g_free)> escaped(
      g_uri_escape_bytes(reinterpret_cast<const guint8*>(text.data()), text.size(), keep), &g_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

std::optional<std::string> uri_unescape(std::string_view text, const char* illegal) {
  GBytes* bytes = g_uri_unescape_bytes(text.data(), static_cast<gssize>(text.size()), illegal, nullptr);
  if (bytes == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The explicit size keeps zero bytes inside the decoded text, and an empty result may come with
  // a null pointer.
  std::string out(data == nullptr ? "" : data, data == nullptr ? 0 : size);
  g_bytes_unref(bytes);
  return out;
}

std::string file_uri(std::string_view path) {
  std::string uri = "file://";
  // "a b/c" becomes "/a%20b/c" after the scheme, its slashes kept.
  if (!path.starts_with('/')) uri += '/';
  return uri + uri_escape(path, "/");
}

}  // namespace pellum
