#include "kestrix/ui/search/search_match.h"

#include <string>

#include "kestrix/common/wide_text.h"
#include "kestrix/ui/search/pinyin_initials.h"

namespace {

// Room of the wide buffer the initials are read back into, terminator included.
constexpr std::size_t kInitialsUnits = 260;

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// True when search equals text[i, i + searchLength) ignoring A-Z case for some i in
// 0..positions-1.
bool FindFolded(const char16_t* text, std::size_t positions, const char16_t* search, std::size_t searchLength) {
  for (std::size_t i = 0; i < positions; ++i) {
    std::size_t k = 0;
    while (k < searchLength && FoldAscii(text[i + k]) == FoldAscii(search[k])) ++k;
    if (k == searchLength) return true;
  }
  return false;
}

}  // namespace

bool MatchSearchText(const char16_t* field, std::size_t fieldLength, const char16_t* search, std::size_t searchLength) {
  if (!field || !search || searchLength == 0 || fieldLength < searchLength) return false;
  if (FindFolded(field, fieldLength - searchLength + 1, search, searchLength)) return true;

  char gb[kGb2312BufferSize];
  const std::string utf8 = WideToUtf8(std::u16string(field, fieldLength));
  ToGb2312(utf8.data(), utf8.size(), gb);  // a partial conversion still gives initials
  const std::string initials = GetPinyinInitials(gb);
  if (initials.empty()) return false;
  std::u16string wide = Utf8ToWide(initials);
  if (wide.size() + 1 > kInitialsUnits) return false;
  wide.push_back(u'\0');  // the terminator counts as a position, as in the fixed buffer
  if (wide.size() < searchLength) return false;
  return FindFolded(wide.data(), wide.size() - searchLength + 1, search, searchLength);
}
