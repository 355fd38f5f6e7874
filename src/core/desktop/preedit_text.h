// An input method's pre-edit text as GTK hands it (UTF-8 with attribute
// ranges in bytes) turned into what the web view takes (ranges in characters).
#pragma once

#include <string_view>

namespace pellum {

struct CharRange {
  unsigned start = 0;
  unsigned end = 0;
  friend bool operator==(const CharRange&, const CharRange&) = default;
};

// The characters covered by the bytes [byte_start, byte_end) of `text`.
// Pango reports the last run of a list as ending at G_MAXINT and an input
// method may report ranges past the text, so both ends are clamped to the
// text; an end that falls inside a character counts that character in, a start
// that falls inside one starts after it is begun (the character is included).
// A reversed range comes back empty at its start.
[[nodiscard]] CharRange preedit_char_range(std::string_view text, long long byte_start, long long byte_end);

}  // namespace pellum
