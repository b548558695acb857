// The search rule of every game page: MatchSearchText(field, search).
//
// Contract: no match when either text is empty or the field is shorter than the search.
// Otherwise a match when the search equals, ignoring A-Z case, a run of the field's UTF-16
// units, or a run of the field's pinyin initials (pinyin_initials.h; the field converted to
// GB2312 as far as it goes, the initials read back as UTF-8, taken as empty when they need
// more than 259 units). The substring test runs first; the conversion only when it fails.
//
// A list that is searched again and again converts each field once: SearchInitialsOf(field)
// gives the initials as the rule reads them (empty when they can add nothing: a field of
// ASCII units only, whose initials are the field itself lowered, or initials past 259 units),
// and MatchSearchTextWithInitials(field, initials, search) then answers as MatchSearchText.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

bool MatchSearchText(const char16_t* field, std::size_t fieldLength, const char16_t* search, std::size_t searchLength);

inline bool MatchSearchText(std::u16string_view field, std::u16string_view search) {
  return MatchSearchText(field.data(), field.size(), search.data(), search.size());
}

std::u16string SearchInitialsOf(std::u16string_view field);
bool MatchSearchTextWithInitials(std::u16string_view field, std::u16string_view initials, std::u16string_view search);
