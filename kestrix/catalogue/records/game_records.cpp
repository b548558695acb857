/*
 * Copies text into and out of fixed-size UTF-16 fields.
 */
#include "kestrix/catalogue/records/game_records.h"

bool CopyDbFormatText(char16_t (&field)[kDbFormatTextChars], const std::u16string& text) {
  std::size_t n = text.size();
  const bool fits = n < kDbFormatTextChars;
  // 259 units still fit; 260 leave no room for the NUL and are cut to 259, or 258 at a split pair.
  if (!fits) {
    n = kDbFormatTextChars - 1;
    if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;  // never leave half a pair
  }
  text.copy(field, n);
  field[n] = u'\0';
  return fits;
}

std::u16string DbFormatText(const char16_t (&field)[kDbFormatTextChars]) {
  std::size_t n = 0;
  while (n < kDbFormatTextChars && field[n] != u'\0') ++n;
  return std::u16string(field, n);
}
