// The `tmpdir` value of p2pconfig.xml: its length rule and its decoding to UTF-16.
//
// Contract:
//  - lead_byte_count(text) counts characters by their UTF-8 lead bytes (below C2 one byte,
//    below E0 two, below F0 three, below F8 four, below FC five, else six), up to the first NUL
//    or the end; a sequence cut by the end counts as one character.
//  - tmpdir_accepted(text): lead_byte_count is 4 to 230.
//  - decode_tmpdir(text): the UTF-16 text of at most kTmpdirMaxUnits units. Each byte below C2
//    is one character; C2..DF start two bytes, E0..EF three, F0..F7 four, F8..FB five, FC and up
//    six; the value is combined from the lead byte's low bits and the low six bits of each
//    following byte. Values above U+FFFF become a surrogate pair (a 16-bit cut would name
//    another folder); values above U+10FFFF become U+FFFD. A NUL byte, or the end inside a
//    sequence, ends the text; a pair that no longer fits is left out whole.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace swarmelapi {

inline constexpr size_t kTmpdirMinChars = 4;
inline constexpr size_t kTmpdirMaxChars = 230;
inline constexpr size_t kTmpdirMaxUnits = 231;  // 232 with the terminating NUL

size_t lead_byte_count(std::string_view text);
bool tmpdir_accepted(std::string_view text);
std::u16string decode_tmpdir(std::string_view text);

}  // namespace swarmelapi
