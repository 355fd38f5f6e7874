// The system's own description of an error, in the form the page shows.
#pragma once

#include <string>
#include <system_error>

namespace pellum {

// "No such file or directory (os error 2)"
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// File-system text as valid UTF-8, repaired by decode_utf8_lossy.
std::string fs_text(std::string_view raw);

}  // namespace pellum
