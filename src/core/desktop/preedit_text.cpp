#include "core/desktop/preedit_text.h"

#include <algorithm>

namespace pellum {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Characters begun in the first `bytes` bytes of `text`.
unsigned chars_begun_in(std::string_view text, std::size_t bytes) {
  unsigned count = 0;
  for (std::size_t i = 0; i < bytes; ++i)
    if (!is_continuation(static_cast<unsigned char>(text[i]))) ++count;
  return count;
}

std::size_t clamp_to_text(std::string_view text, long long at) {
  return static_cast<std::size_t>(std::clamp<long long>(at, 0, static_cast<long long>(text.size())));
}

}  // namespace

CharRange preedit_char_range(std::string_view text, long long byte_start, long long byte_end) {
  std::size_t start = clamp_to_text(text, byte_start);
  const std::size_t end = clamp_to_text(text, byte_end);
  // A start inside a character belongs to that character.
  while (start > 0 && start < text.size() && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  const unsigned first = chars_begun_in(text, start);
  if (end <= start) return {first, first};
  return {first, chars_begun_in(text, end)};
}

}  // namespace pellum
