#include "core/base/utf8_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/os_error.h"
#include "core/update/update_check.h"

namespace pellum {
namespace {

const std::string r = "\xEF\xBF\xBD";

// Every reader of outside text repairs and decodes it the same way: the paths
// and system texts sent to the page (fs_text), file previews and dropped names
// (decode_utf8_lossy) and the version document's members (trim_unicode_space).
// These are the inputs on which they once disagreed.
TEST(Utf8Text, EveryReaderTakesTheSameSequencesAsOneCharacter) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string repaired;  // fs_text and decode_utf8_lossy
    std::string trimmed;   // trim_unicode_space: only real white space goes
  };
  const std::vector<Case> cases = {
      {"character cut at the end is one replacement", "ab\xE4\xB8", "ab" + r, "ab\xE4\xB8"},
      {"valid prefix of a four-byte form, then ASCII", "\xF0\x9F\x98z", r + "z", "\xF0\x9F\x98z"},
      {"overlong two-byte space", "\xC0\xA0x\xC0\xA0", r + r + "x" + r + r, "\xC0\xA0x\xC0\xA0"},
      {"overlong three-byte next-line", "\xE0\x82\x85x", r + r + r + "x", "\xE0\x82\x85x"},
      {"overlong four-byte ideographic space", "x\xF0\x83\x80\x80", "x" + r + r + r + r, "x\xF0\x83\x80\x80"},
      {"surrogate", "\xED\xA0\x80", r + r + r, "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, "\xF4\x90\x80\x80"},
      {"real white space around a broken character", "\u3000\xE4\xB8\u00a0", "\u3000" + r + "\u00a0", "\xE4\xB8"},
      {"well-formed text", "\u3000中文 😀\u2003", "\u3000中文 😀\u2003", "中文 😀"},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.repaired) << c.what;
    EXPECT_EQ(fs_text(c.bytes), c.repaired) << c.what;
    EXPECT_EQ(trim_unicode_space(c.bytes), c.trimmed) << c.what;
  }
}

TEST(Utf8Text, NextCharacterReadsTheCodePointOrTheMaximalIllFormedPart) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    bool well_formed;
  };
  const std::vector<Case> cases = {
      {"a", U'a', 1, true},
      {"\xC2\xB5g", 0xB5, 2, true},
      {"\xE4\xB8\xAD", 0x4E2D, 3, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xE4\xB8x", 0xFFFD, 2, false},  // x is the next character
      {"\xC0\xAF", 0xFFFD, 1, false},
      {"\xED\xA0\x80", 0xFFFD, 1, false},
      {"\x80", 0xFFFD, 1, false},
      {"", 0xFFFD, 0, false},
  };
  for (const auto& c : cases) {
    const Utf8Char got = next_utf8_char(c.bytes);
    EXPECT_EQ(got.code_point, c.code_point) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.well_formed, c.well_formed) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Text, AppendWritesEachCodePointAndReplacesWhatUtf8CannotHold) {
  std::string out;
  for (char32_t c : {U'a', char32_t{0xB5}, char32_t{0x4E2D}, char32_t{0x1F600}, char32_t{0xD800}, char32_t{0x110000}})
    append_utf8(out, c);
  EXPECT_EQ(out, "a\xC2\xB5\xE4\xB8\xAD\xF0\x9F\x98\x80" + r + r);
}

}  // namespace
}  // namespace pellum
