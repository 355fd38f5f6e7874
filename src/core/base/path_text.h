// Paths between the host and the page. The page holds texts (UTF-8), while a
// path on this system is any run of bytes but NUL: a name written by another
// system's encoding (a GBK name from a Windows share, say) is not UTF-8, and
// shown as text it would name a file that does not exist. So a path that is
// valid UTF-8 travels as itself, and any other as the file: URI of its bytes
// ("file:///data/%C4%A3.tif"), which the host turns back into those bytes.
// An absolute path never begins with "file:", so the two forms never meet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellum {

// The form of a path the page is given: the path itself when it is UTF-8,
// else its file: URI (a relative path is taken from the root).
[[nodiscard]] std::string path_for_page(std::string_view path);

// The path a text from the page names: the bytes of a file: URI on this
// machine, else the text itself. Nothing for a file: URI that names no local
// file (another host, a fragment, a bad or NUL escape, an escaped "/").
[[nodiscard]] std::optional<std::string> path_from_page(std::string_view text);

// The bytes of a file: URI's path, when it names a file on this machine
// ("file:///p", "file://localhost/p", "file:/p"); see path_from_page.
[[nodiscard]] std::optional<std::string> local_path_of_file_uri(std::string_view uri);

}  // namespace pellum
