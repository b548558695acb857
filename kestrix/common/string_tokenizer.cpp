/*
 * Finds each token with two searches from a saved position, and builds strings from pointers that
 * may be null.
 */
#include "kestrix/common/string_tokenizer.h"

bool StringTokenizer::Next(const std::u16string& delimiters) {
  if (position_ >= text_.size()) {
    position_ = text_.size();
    return false;
  }
  const auto begin = text_.find_first_not_of(delimiters, position_);
  // Only delimiters were left; Token() still holds the previous token, so test the result first.
  if (begin == std::u16string::npos) {
    position_ = text_.size();
    return false;
  }
  auto end = text_.find_first_of(delimiters, begin);
  if (end == std::u16string::npos) end = text_.size();
  token_ = text_.substr(begin, end - begin);
  position_ = end;
  return true;
}

std::u16string ToWideString(const char16_t* text) { return text == nullptr ? std::u16string() : std::u16string(text); }
