/*
 * Decodes and encodes UTF-8 one character at a time. decode_utf8_lossy walks its input with
 * next_utf8_char, copies well-formed sequences byte for byte and has append_utf8 write a U+FFFD
 * for the rest. The walk relies on next_utf8_char reporting a length of at least 1 for non-empty
 * text; a 0 there would loop forever.
 */
#include "core/base/utf8_text.h"

namespace pellum {

Utf8Char next_utf8_char(std::string_view text) {
  if (text.empty()) return {kReplacementCharacter, 0, false};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char lead = p[0];
  if (lead < 0x80) return {lead, 1, true};
  // Allowed range of the first continuation byte; it excludes overlong
  // forms, surrogates and code points above U+10FFFF.
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, value = lead & 0x1F;
  } else if (lead == 0xE0) {
    need = 2, low = 0xA0, value = lead & 0x0F;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    need = 2, value = lead & 0x0F;
  } else if (lead == 0xED) {
    need = 2, high = 0x9F, value = lead & 0x0F;
  } else if (lead == 0xF0) {
    need = 3, low = 0x90, value = lead & 0x07;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 3, value = lead & 0x07;
  } else if (lead == 0xF4) {
    need = 3, high = 0x8F, value = lead & 0x07;
  } else {
    // Continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to FF cannot start a
    // character, so each is consumed alone.
    return {kReplacementCharacter, 1, false};
  }
  std::size_t got = 0;
  while (got < need && 1 + got < text.size()) {
    const unsigned char c = p[1 + got];
    // The narrowed range applies to the first continuation byte alone. For ED A0 80, A0 is above
    // 9F, so ED ends with length 1, and A0 and 80 are then refused one by one: three U+FFFD.
    if (c < (got == 0 ? low : 0x80) || c > (got == 0 ? high : 0xBF)) break;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (c & 0x3F);
    ++got;
  }
  // The byte that broke the sequence is not consumed: it may start the next character.
  if (got < need) return {kReplacementCharacter, 1 + got, false};
  return {value, 1 + need, true};
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // A starting size, not a bound: one bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Char c = next_utf8_char(bytes);
    if (c.well_formed) out.append(bytes.substr(0, c.length));
    else append_utf8(out, kReplacementCharacter);
    bytes.remove_prefix(c.length);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Replacing before the length is chosen keeps the branches below from encoding a surrogate or
  // needing more than four bytes.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace pellum
