/*
 * Both directions pass explicit lengths to GLib and copy its allocated result into a std::string
 * before the owner frees it.
 */
#include "core/base/uri_text.h"

#include <glib.h>

#include "core/base/c_owner.h"

namespace pellum {

std::string uri_escape(std::string_view text, const char* keep) {
  const COwner<char, g_free> escaped(
      g_uri_escape_bytes(reinterpret_cast<const guint8*>(text.data()), text.size(), keep));
  return escaped ? std::string(escaped.get()) : std::string();
}

std::optional<std::string> uri_unescape(std::string_view text, const char* illegal) {
  const COwner<GBytes, g_bytes_unref> bytes(
      g_uri_unescape_bytes(text.data(), static_cast<gssize>(text.size()), illegal, nullptr));
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  // Copying by size keeps decoded zero bytes, so "a%00b" gives three bytes. GLib may answer null
  // data for an empty result, which is an empty string here, not a failure.
  return data == nullptr ? std::string() : std::string(data, size);
}

std::string file_uri(std::string_view path) {
  std::string uri = "file://";
  if (!path.starts_with('/')) uri += '/';
  return uri + uri_escape(path, "/");
}

}  // namespace pellum
