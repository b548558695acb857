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

bool IsAscii(std::u16string_view text) {
  for (char16_t c : text)
    if (c >= 0x80) return false;
  return true;
}

// The initials are searched with their terminator as one more position, as the fixed buffer
// was; only a search ending in NUL can match there.
bool FindInInitials(std::u16string_view initials, const char16_t* search, std::size_t searchLength) {
  if (initials.empty() || initials.size() + 1 < searchLength) return false;
  const std::size_t positions = initials.size() + 2 - searchLength;
  for (std::size_t i = 0; i < positions; ++i) {
    std::size_t k = 0;
    while (k < searchLength) {
      const char16_t unit = i + k < initials.size() ? initials[i + k] : u'\0';
      if (FoldAscii(unit) != FoldAscii(search[k])) break;
      ++k;
    }
    if (k == searchLength) return true;
  }
  return false;
}

}  // namespace

std::u16string SearchInitialsOf(std::u16string_view field) {
  // An ASCII text converts to itself and its initials are the text lowered: the folded
  // substring test already finds whatever they would.
  if (IsAscii(field)) return {};
  char gb[kGb2312BufferSize];
  const std::string utf8 = WideToUtf8(std::u16string(field));
  ToGb2312(utf8.data(), utf8.size(), gb);  // a partial conversion still gives initials
  const std::string initials = GetPinyinInitials(gb);
  if (initials.empty()) return {};
  std::u16string wide = Utf8ToWide(initials);
  if (wide.size() + 1 > kInitialsUnits) return {};
  return wide;
}

bool MatchSearchTextWithInitials(std::u16string_view field, std::u16string_view initials, std::u16string_view search) {
  if (search.empty() || field.size() < search.size()) return false;
  if (FindFolded(field.data(), field.size() - search.size() + 1, search.data(), search.size())) return true;
  return FindInInitials(initials, search.data(), search.size());
}

bool MatchSearchText(const char16_t* field, std::size_t fieldLength, const char16_t* search, std::size_t searchLength) {
  if (!field || !search || searchLength == 0 || fieldLength < searchLength) return false;
  if (FindFolded(field, fieldLength - searchLength + 1, search, searchLength)) return true;
  return FindInInitials(SearchInitialsOf(std::u16string_view(field, fieldLength)), search, searchLength);
}
