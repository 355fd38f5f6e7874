// The installer's digest check: the version document names a SHA-256 that the
// downloaded bytes must have.
#pragma once

#include <string_view>

#include "core/base/sha256.h"

namespace pellum {

// True when `expected` is 64 hex digits (either case) naming `actual_hex`.
[[nodiscard]] bool sha256_matches(std::string_view expected, std::string_view actual_hex);

}  // namespace pellum
