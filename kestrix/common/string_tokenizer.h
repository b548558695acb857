// StringTokenizer: walks the tokens of a wide text separated by runs of delimiter characters
// (the broadcast address lists of the game-service settings).
//
// Contract: Next(delimiters) skips delimiters from the position, takes the token up to the
// next delimiter (or the end) into Token() and leaves the position on that delimiter; it
// returns false, with the position at the end, when no token is left. Any UTF-16 unit may
// be a delimiter.
// ToWideString(text): the text as a string; "" for a null pointer.
//
// Thread-safety: one object per thread.
#pragma once

#include <cstdint>
#include <string>

class StringTokenizer {
 public:
  explicit StringTokenizer(std::u16string text, std::u16string delimiters = u"")
      : text_(std::move(text)), delimiters_(std::move(delimiters)) {}

  bool Next() { return Next(delimiters_); }
  bool Next(const std::u16string& delimiters);
  const std::u16string& Token() const { return token_; }

 private:
  uint64_t position_ = 0;
  std::u16string text_;
  std::u16string token_;
  std::u16string delimiters_;
};

std::u16string ToWideString(const char16_t* text);
