/*
 * Doubles single quotes through one template shared by the UTF-16 and the byte-string function.
 */
#include "kestrix/common/sql_text.h"

namespace {

template <class Char>
std::basic_string<Char> doubleQuotes(std::basic_string_view<Char> text) {
  std::basic_string<Char> out;
  if (text.empty()) return out;
  out.reserve(text.size() + text.size() / 2);
  for (Char c : text) {
    out.push_back(c);
    // Works on UTF-8 bytes too: no byte of a multibyte character equals the ASCII quote.
    if (c == Char('\'')) out.push_back(c);
  }
  return out;
}

}  // namespace

std::u16string EscapeSqlText(std::u16string_view text) { return doubleQuotes(text); }

std::string EscapeSqlTextA(std::string_view text) { return doubleQuotes(text); }
