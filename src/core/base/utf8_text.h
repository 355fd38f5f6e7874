// Reading UTF-8 by one rule everywhere: only the well-formed sequences of the
// Unicode standard count (no overlong forms, no surrogates, nothing above
// U+10FFFF), and each maximal ill-formed subsequence stands for one U+FFFD
// (the Unicode/WHATWG substitution practice). Paths, system texts, dropped
// file names and downloaded documents are all read through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellum {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Utf8Char {
  char32_t code_point = kReplacementCharacter;  // U+FFFD for an ill-formed sequence
  std::size_t length = 0;                       // bytes read, at least 1 for a non-empty text
  bool well_formed = false;
};

// The character at the start of `text`; for an empty text, length 0. An
// ill-formed start covers its maximal subpart: the lead byte and the
// continuation bytes that could still have completed it (a lone byte at least).
[[nodiscard]] Utf8Char next_utf8_char(std::string_view text);

// The bytes as UTF-8, each maximal ill-formed subsequence replaced with one
// U+FFFD; a sequence cut off at the end becomes a single U+FFFD. The result is
// always valid UTF-8.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is
// appended as U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace pellum
