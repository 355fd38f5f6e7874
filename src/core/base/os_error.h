// The system's own description of an error, in the form the page shows, and
// the kind of failure an error number is.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "core/base/failure.h"

namespace pellum {

// "No such file or directory (os error 2)"
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// ENOSPC → no_space, ENOENT → not_found, EACCES → denied, ...; failed for the rest.
FailureKind os_failure_kind(int error_number);
FailureKind os_failure_kind(const std::error_code& error);

// The failure for an error number: its kind, and `lead` ("创建目录失败：")
// followed by the system's description.
Failure os_failure(int error_number, std::string_view lead = {});
Failure os_failure(const std::error_code& error, std::string_view lead = {});

// File-system text as valid UTF-8, repaired by decode_utf8_lossy.
std::string fs_text(std::string_view raw);

}  // namespace pellum
