// Pinyin initials of GB2312 text, for searching game names by the first letters of their
// syllables ("绝地求生" -> "jdqs").
//
// Contract:
//  - ToGb2312(utf8, n, out): zeroes out (kGb2312BufferSize bytes) and converts the n UTF-8
//    bytes to GB2312 (glibc iconv "gb2312", never the larger GBK set) into at most 255 bytes,
//    so out stays terminated. Conversion stops at the first character GB2312 cannot hold, at
//    an invalid sequence or when the buffer is full; what was converted stays. Returns 0 when
//    everything was converted, -1 otherwise (also when no converter opens).
//  - GetPinyinInitials(gb): walks the terminated GB2312 bytes. A byte below 0xA1, or one
//    followed by a byte below 0xA1, is copied. A level-1 character (zone-position code
//    1601-5589) gives the letter of its code range, a level-2 character (0xD8A1-0xF7FE) its
//    letter of the level-2 table ('[' where the table has none); any other double-byte
//    character is copied as its two bytes. Finally A-Z are lowered.
//  - Level2InitialTable(): the 3008 letters of the level-2 table in GB2312 order.
//
// Thread-safety: pure functions (ToGb2312 keeps one converter per thread).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t kGb2312BufferSize = 256;

int ToGb2312(const char* utf8, std::size_t byteCount, char (&out)[kGb2312BufferSize]);
std::string GetPinyinInitials(const char* gb2312);
std::string_view Level2InitialTable();
