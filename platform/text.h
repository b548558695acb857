// Text conversions between UTF-8 (the text of this system inside), UTF-16 (char16_t, where a
// record, a file or a peer fixes UTF-16) and GBK (only where a format or a peer needs it).
//
// Contract:
//  - utf8ToUtf16 / utf16ToUtf8 never fail. Invalid input becomes U+FFFD: in UTF-8 one U+FFFD
//    per maximal invalid subsequence (the Unicode recommended practice: a truncated but so far
//    valid sequence is one U+FFFD, a byte that can never start a sequence is one U+FFFD each;
//    overlong forms, surrogates encoded in UTF-8 and values above U+10FFFF are invalid). In
//    UTF-16 every unpaired surrogate is one U+FFFD. Embedded NULs are ordinary characters.
//  - The *Strict variants return std::nullopt on the first invalid sequence instead; callers
//    that must refuse such names (image names, paths) use them.
//  - gbkToUtf8 turns each byte that does not start a valid GBK character into U+FFFD.
//    utf8ToGbk first repairs invalid UTF-8 as above, then writes '?' for each character GBK
//    cannot hold (the way the system's "default character" works).
//
// Thread-safety: all functions are safe from any thread (iconv handles are per thread).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);
std::optional<std::u16string> utf8ToUtf16Strict(std::string_view utf8);
std::optional<std::string> utf16ToUtf8Strict(std::u16string_view utf16);

std::string utf8ToGbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbk);

} // namespace platform
