/*
 * Orders version texts by cutting them into numbers and comparing position by position, so the
 * first difference decides and "1.10" is newer than "1.9".
 */
#include "core/update/version_compare.h"

#include <algorithm>
#include <limits>

namespace pellum {
namespace {

std::uint64_t read_part(std::string_view part) {
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently and give a small,
    // wrong number.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::vector<std::uint64_t> version_numbers(std::string_view version) {
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is stored too. "1..2" gives 1, 0, 2, and an
  // empty text gives a single 0.
  for (std::size_t i = 0; i <= version.size(); ++i) {
    if (i == version.size() || version[i] == '.' || version[i] == '-' || version[i] == '+') {
      numbers.push_back(read_part(version.substr(start, i - start)));
      start = i + 1;
    }
  }
  return numbers;
}

int compare_versions(std::string_view a, std::string_view b) {
  const auto left = version_numbers(a);
  const auto right = version_numbers(b);
  const std::size_t n = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t l = i < left.size() ? left[i] : 0;
    const std::uint64_t r = i < right.size() ? right[i] : 0;
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

}  // namespace pellum
