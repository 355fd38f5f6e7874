// Percent-encoding for every address the host builds or reads, through GLib's
// encoder and decoder: one rule for which bytes stay as they are, one for what
// a malformed escape means.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellum {

// Escapes every byte but the unreserved ones (letters, digits, "-._~") and the
// characters in `keep`. Upper-case hex digits.
[[nodiscard]] std::string uri_escape(std::string_view text, const char* keep = nullptr);

// The bytes an escaped text stands for; nothing when a "%" is not followed by
// two hex digits or when one of the `illegal` characters appears escaped.
[[nodiscard]] std::optional<std::string> uri_unescape(std::string_view text, const char* illegal = nullptr);

// A file: URI for an absolute path ("file:///a%20b"); a relative path is taken
// from the root.
[[nodiscard]] std::string file_uri(std::string_view path);

}  // namespace pellum
