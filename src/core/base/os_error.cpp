#include "core/base/os_error.h"

#include "core/base/utf8_text.h"

namespace pellum {

std::string os_error_text(int error_number) {
  // Failures are described on worker threads too; strerror may share one buffer among them.
  return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error_text(error.value());
  return error.message();
}

std::string fs_text(std::string_view raw) { return decode_utf8_lossy(raw); }

}  // namespace pellum
