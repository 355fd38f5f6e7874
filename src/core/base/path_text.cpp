#include "core/base/path_text.h"

#include <glib.h>

#include "core/base/c_owner.h"
#include "core/base/uri_text.h"
#include "core/base/utf8_text.h"

namespace pellum {
namespace {

bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    const Utf8Char c = next_utf8_char(text);
    if (!c.well_formed) return false;
    text.remove_prefix(c.length);
  }
  return true;
}

bool has_file_scheme(std::string_view text) {
  return text.size() >= 5 && g_ascii_strncasecmp(text.data(), "file:", 5) == 0;
}

}  // namespace

std::string path_for_page(std::string_view path) {
  if (is_utf8(path) && !has_file_scheme(path)) return std::string(path);
  return file_uri(path);
}

// GLib reads the URI: "file:" with a path, an optional host, no fragment, and
// escapes that decode to neither "/" nor NUL (either would make the path mean
// something other than what the name said). Only this machine's files count.
std::optional<std::string> local_path_of_file_uri(std::string_view uri) {
  const std::string text(uri);
  gchar* host = nullptr;
  const COwner<char, g_free> path(g_filename_from_uri(text.c_str(), &host, nullptr));
  const COwner<char, g_free> owned_host(host);
  if (!path) return std::nullopt;
  if (host != nullptr && *host != '\0' && g_ascii_strcasecmp(host, "localhost") != 0) return std::nullopt;
  return std::string(path.get());
}

std::optional<std::string> path_from_page(std::string_view text) {
  if (has_file_scheme(text)) return local_path_of_file_uri(text);
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

}  // namespace pellum
