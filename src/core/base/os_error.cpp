/*
 * Turns errno values and std::error_code objects into display text, a FailureKind, or a Failure
 * holding both. The error_code overloads check the category first and pass the bare number to the
 * errno overloads only when it is an errno.
 */
#include "core/base/os_error.h"

#include <cerrno>

#include "core/base/utf8_text.h"

namespace pellum {

std::string os_error_text(int error_number) {
  // Failures are described on worker threads too; strerror may share one buffer among them.
  return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

// On POSIX both categories number their errors by errno. Another category may use the value 2 for
// something unrelated to ENOENT.
bool is_os_error(const std::error_code& error) {
  return error.category() == std::system_category() || error.category() == std::generic_category();
}

}  // namespace

std::string os_error_text(const std::error_code& error) {
  if (is_os_error(error)) return os_error_text(error.value());
  return error.message();
}

FailureKind os_failure_kind(int error_number) {
  switch (error_number) {
    case ENOSPC:
    // A used-up quota counts as a full disk, even if the disk has room.
    case EDQUOT: return FailureKind::no_space;
    case ENOENT:
    case ENOTDIR: return FailureKind::not_found;
    case EACCES:
    case EPERM:
    case EROFS: return FailureKind::denied;
    case EEXIST:
    case ENOTEMPTY: return FailureKind::exists;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN: return FailureKind::busy;
    case ENAMETOOLONG:
    case EILSEQ: return FailureKind::invalid;
    case ECANCELED: return FailureKind::cancelled;
    // 0 lands here too, so this cannot serve as a test for success.
    default: return FailureKind::failed;
  }
}

FailureKind os_failure_kind(const std::error_code& error) {
  return is_os_error(error) ? os_failure_kind(error.value()) : FailureKind::failed;
}

// Nothing is put between `lead` and the description, so `lead` brings its own colon or space.
Failure os_failure(int error_number, std::string_view lead) {
  return {os_failure_kind(error_number), std::string(lead) + os_error_text(error_number)};
}

Failure os_failure(const std::error_code& error, std::string_view lead) {
  return {os_failure_kind(error), std::string(lead) + os_error_text(error)};
}

std::string fs_text(std::string_view raw) { return decode_utf8_lossy(raw); }

}  // namespace pellum
