/*
 * Converts between UTF-8 and UTF-16; views built from c_str() end at the first NUL, while
 * WideToAnsi passes the whole string.
 */
#include "kestrix/common/wide_text.h"

#include <string_view>

#include "platform/text.h"

std::u16string Utf8ToWide(const std::string& text) {
  return platform::utf8ToUtf16(std::string_view(text.c_str()));
}

std::string WideToUtf8(const std::u16string& text) {
  return platform::utf16ToUtf8(std::u16string_view(text.c_str()));
}

std::string WideToAnsi(const std::u16string& text) { return platform::utf16ToUtf8(text); }
