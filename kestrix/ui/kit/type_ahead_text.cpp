#include "kestrix/ui/kit/type_ahead_text.h"

#include <regex>
#include <string>

bool IsTypedIdText(std::u16string_view text) {
  // \s and \d of ECMAScript on a narrow form: a unit outside ASCII becomes DEL, which neither matches.
  static const std::regex id(R"(^\s*[1-9]\d+\s*$|^\s*[0-9]\s*$)");
  std::string narrow;
  narrow.reserve(text.size());
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '\x7f');
  return std::regex_match(narrow, id);
}
