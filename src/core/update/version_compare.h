// Version texts as the product site writes them: numbers separated by ".",
// "-" or "+". There is no notion of a pre-release; "1.0-beta" reads as 1, 0, 0.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pellum {

// Splits at every ".", "-" and "+". A part that is empty, holds anything but
// the digits 0-9, or does not fit in 64 bits reads as 0.
[[nodiscard]] std::vector<std::uint64_t> version_numbers(std::string_view version);

// Negative, zero or positive as `a` is older than, equal to or newer than `b`.
// Missing positions count as 0, so "0.1.19" equals "0.1.19.0".
[[nodiscard]] int compare_versions(std::string_view a, std::string_view b);

[[nodiscard]] inline bool is_newer_version(std::string_view found, std::string_view current) {
  return compare_versions(found, current) > 0;
}

}  // namespace pellum
