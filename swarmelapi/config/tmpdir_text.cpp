/*
 * Measures and decodes a tmpdir value, taking sequence lengths from the lead byte alone. The
 * length check counts characters while decoding is limited in UTF-16 units, so the two limits are
 * independent.
 */
#include "swarmelapi/config/tmpdir_text.h"

#include <cstdint>

namespace swarmelapi {

namespace {

struct Lead {
  size_t length;  // bytes of the sequence
  unsigned mask;  // value bits of the lead byte
};

Lead lead_of(unsigned char b) {
  if (b < 0xC2) return {1, 0xFF};
  if (b < 0xE0) return {2, 0x1F};
  if (b < 0xF0) return {3, 0x0F};
  if (b < 0xF8) return {4, 0x07};
  if (b < 0xFC) return {5, 0x03};
  return {6, 0x01};
}

}  // namespace

size_t lead_byte_count(std::string_view text) {
  size_t count = 0;
  // A sequence cut by the end moves i past text.size(), which ends the loop after counting it
  // once.
  for (size_t i = 0; i < text.size() && text[i] != '\0'; i += lead_of(static_cast<unsigned char>(text[i])).length)
    ++count;
  return count;
}

bool tmpdir_accepted(std::string_view text) {
  size_t n = lead_byte_count(text);
  return n >= kTmpdirMinChars && n <= kTmpdirMaxChars;
}

std::u16string decode_tmpdir(std::string_view text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size() && text[i] != '\0') {
    Lead lead = lead_of(static_cast<unsigned char>(text[i]));
    size_t len = lead.length;
    if (i + len > text.size()) break;
    uint32_t value = static_cast<unsigned char>(text[i]) & lead.mask;
    bool cut = false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char b = static_cast<unsigned char>(text[i + k]);
      if (b == 0) cut = true;
      // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. Six bytes yield at most 31 bits, so value
      // cannot overflow.
      value = (value << 6) | (b & 0x3F);
    }
    if (cut) break;
    i += len;
    if (value > 0x10FFFF) value = 0xFFFD;
    if (value > 0xFFFF) {
      // With 115 pairs out holds 230 units; another pair would make 232, so it is dropped whole.
      if (out.size() + 2 > kTmpdirMaxUnits) break;
      value -= 0x10000;
      // Example: U+1F600 leaves 0xF600, which becomes D83D DE00.
      out += static_cast<char16_t>(0xD800 + (value >> 10));
      out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
      if (out.size() + 1 > kTmpdirMaxUnits) break;
      out += static_cast<char16_t>(value);
    }
  }
  return out;
}

}  // namespace swarmelapi
