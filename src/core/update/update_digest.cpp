/*
 * Compares two hex digests. Only the expected one is folded to lower case, so actual_hex must
 * already be lower case.
 */
#include "core/update/update_digest.h"

namespace pellum {

bool sha256_matches(std::string_view expected, std::string_view actual_hex) {
  if (!is_sha256_hex(expected) || actual_hex.size() != 64) return false;
  for (std::size_t i = 0; i < 64; ++i) {
    char c = expected[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (c != actual_hex[i]) return false;
  }
  return true;
}

}  // namespace pellum
