/*
 * Checks how preedit_char_range turns a byte range within UTF-8 text into a range of characters,
 * with one table of cases run through a single loop.
 */
#include "core/desktop/preedit_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace pellum {
namespace {

struct Case {
  const char* what;
  std::string text;
  // Signed and wide, because offsets may lie outside the text: the table feeds in -4 and INT_MAX.
  long long byte_start;
  long long byte_end;
  CharRange expected;
};

TEST(PreeditText, ByteRangesBecomeCharacterRanges) {
  // "中文" is 3 bytes a character; "ni3" is ASCII.
  const Case cases[] = {
      {"ASCII as it is", "nihao", 1, 3, {1, 3}},
      {"whole Chinese text", "中文", 0, 6, {0, 2}},
      {"second Chinese character", "中文", 3, 6, {1, 2}},
      {"mixed pinyin after a character", "中ni", 3, 5, {1, 3}},
      {"Pango's open end of the last run", "中文ab", 3, INT_MAX, {1, 4}},
      {"past the text", "ab", 5, 9, {2, 2}},
      {"negative start", "ab", -4, 1, {0, 1}},
      {"end inside a character counts it", "中文", 0, 4, {0, 2}},
      {"start inside a character includes it", "中文", 4, 6, {1, 2}},
      {"reversed is empty at its start", "中文", 3, 0, {1, 1}},
      {"empty text", "", 0, INT_MAX, {0, 0}},
  };
  // "中文ab" from byte 3 to INT_MAX: one character precedes byte 3 and the end is held to the text's
  // four characters, giving {1, 4}.
  for (const Case& c : cases) {
    EXPECT_EQ(preedit_char_range(c.text, c.byte_start, c.byte_end), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace pellum
