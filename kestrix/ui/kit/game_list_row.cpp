/*
 * Turns a game's raw values into the texts the lists show, and searches and sorts rows by those
 * texts. BuildGameListRow formats everything once and stores the search initials beside the texts,
 * so a search need not derive them again. For sorting, a layout maps the column index to a
 * RowField, SortPairOf picks the comparators for that field, and most of them read the text back
 * through FieldText. Code that changes gidText, gname or galias afterwards has to call
 * PrepareSearchInitials again, or searches go by the old initials.
 */
#include "kestrix/ui/kit/game_list_row.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <locale.h>

#include <fmt/format.h>

#include "kestrix/common/c_number.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/ui/search/search_match.h"

namespace {

int32_t IntOf(const std::u16string& text) { return kestrix::parseCInt32(WideToUtf8(text)); }

// The text read as the C library's strtod reads it in the "C" locale, whatever the process
// locale is; 0 when no number starts the text.
double DoubleOf(const std::u16string& text) {
  // Created on first use and kept for the life of the process. Under a locale with a decimal comma
  // plain strtod would stop at the point and read "1.50" as 1.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string utf8 = WideToUtf8(text);
  return strtod_l(utf8.c_str(), nullptr, c);
}

// Compares code units, not a language's collation. The local times still sort correctly, as they
// have a fixed width with the year first; "--" comes before them because '-' is below '0'.
template <RowField F>
bool TextLess(const GameListRow& a, const GameListRow& b) {
  return FieldText(a, F) < FieldText(b, F);
}
// Swaps the operands instead of negating TextLess: equal texts must give false both ways, as
// std::stable_sort requires a strict order.
template <RowField F>
bool TextGreater(const GameListRow& a, const GameListRow& b) {
  return FieldText(b, F) < FieldText(a, F);
}
// As text "10.00" would come before "9.50"; read as numbers, 9.5 comes first.
template <RowField F>
bool NumberLess(const GameListRow& a, const GameListRow& b) {
  return DoubleOf(FieldText(a, F)) < DoubleOf(FieldText(b, F));
}
template <RowField F>
bool NumberGreater(const GameListRow& a, const GameListRow& b) {
  return DoubleOf(FieldText(b, F)) < DoubleOf(FieldText(a, F));
}
bool GidLess(const GameListRow& a, const GameListRow& b) { return IntOf(a.gidText) < IntOf(b.gidText); }
bool GidGreater(const GameListRow& a, const GameListRow& b) { return IntOf(b.gidText) < IntOf(a.gidText); }

std::u16string DecimalText(int64_t value) {
  // An int64_t takes at most 20 characters, 19 digits and a sign, so nothing is cut off.
  char digits[24];
  const auto end = fmt::format_to_n(digits, sizeof(digits), "{}", value).out;
  return std::u16string(digits, end);
}

}  // namespace

std::u16string FormatLocalTime(int64_t seconds) {
  // Zero is accepted as a time and reads 1970-01-01 08:00:00 in UTC+8.
  if (seconds < 0 || seconds > kLastLocalTimeSeconds) return u"--";
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return u"--";
  // Written digit by digit: a load converts two times for every game of the catalogue.
  char16_t text[19];
  // Fills the field from its right end and pads with zeros: put(5, 3, 2) writes '3' at index 6,
  // then '0' at index 5.
  const auto put = [&text](int at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) text[at + i] = static_cast<char16_t>(u'0' + value % 10);
  };
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  put(0, tm.tm_year + 1900, 4);
  text[4] = u'-';
  put(5, tm.tm_mon + 1, 2);
  text[7] = u'-';
  put(8, tm.tm_mday, 2);
  text[10] = u' ';
  put(11, tm.tm_hour, 2);
  text[13] = u':';
  put(14, tm.tm_min, 2);
  text[16] = u':';
  put(17, tm.tm_sec, 2);
  // The array has no terminator, so the length is passed.
  return std::u16string(text, 19);
}

GameListRow BuildGameListRow(uint32_t gid, std::u16string gname, std::u16string statusText, uint32_t gsize,
                             std::u16string grungame, int64_t idcdate, int64_t idcuptime, int32_t idcclick,
                             std::u16string gmemo, std::u16string galias) {
  GameListRow row;
  row.valid = 1;
  // The text is signed: a gid above 2147483647 shows as negative, 4294967295 as "-1".
  row.gidText = DecimalText(static_cast<int32_t>(gid));
  row.gname = std::move(gname);
  row.statusText = std::move(statusText);
  char size[32];
  // A gsize of 1536 gives "1.50". The largest uint32_t gives "4194304.00", which fits the buffer
  // easily.
  const auto end = fmt::format_to_n(size, sizeof(size), "{:.2f}", gsize / 1024.0).out;
  row.sizeText.assign(size, end);  // digits and a point: ASCII
  row.grungame = std::move(grungame);
  row.idcdateText = FormatLocalTime(idcdate);
  row.idcuptimeText = FormatLocalTime(idcuptime);
  row.idcclickText = DecimalText(idcclick);
  row.gmemo = std::move(gmemo);
  row.galias = std::move(galias);
  row.gsize = gsize;
  row.idcdate = idcdate;
  // Has to follow the assignments above, since it reads the finished gidText, gname and galias.
  PrepareSearchInitials(row);
  return row;
}

int32_t GidOf(const GameListRow& row) { return IntOf(row.gidText); }

void PrepareSearchInitials(GameListRow& row) {
  row.gidInitials = SearchInitialsOf(row.gidText);
  row.gnameInitials = SearchInitialsOf(row.gname);
  row.galiasInitials = SearchInitialsOf(row.galias);
  row.initialsReady = true;
}

bool RowMatchesSearch(const GameListRow& row, std::u16string_view search) {
  // A row filled without PrepareSearchInitials has no initials to offer, so its texts are matched
  // directly.
  if (!row.initialsReady)
    return MatchSearchText(row.gidText, search) || MatchSearchText(row.gname, search) ||
           MatchSearchText(row.galias, search);
  return MatchSearchTextWithInitials(row.gidText, row.gidInitials, search) ||
         MatchSearchTextWithInitials(row.gname, row.gnameInitials, search) ||
         MatchSearchTextWithInitials(row.galias, row.galiasInitials, search);
}

// The position in the vector is the column index that SortGameListRows receives, so the order here
// has to follow the page's column table.
const std::vector<RowField>& AllGamesLayout() {
  static const std::vector<RowField> layout{RowField::GidText,       RowField::Gname,        RowField::StatusText,
                                            RowField::SizeText,      RowField::IdcuptimeText, RowField::IdcclickText,
                                            RowField::Gmemo};
  return layout;
}

const std::vector<RowField>& RecentLayout() {
  static const std::vector<RowField> layout{RowField::GidText,      RowField::Gname,         RowField::StatusText,
                                            RowField::SizeText,     RowField::IdcdateText,   RowField::IdcuptimeText,
                                            RowField::Grungame,     RowField::IdcclickText,  RowField::Gmemo};
  return layout;
}

// Returns a reference into the row, valid only while the row lives and the field is unchanged.
const std::u16string& FieldText(const GameListRow& row, RowField field) {
  switch (field) {
    case RowField::GidText: return row.gidText;
    case RowField::Gname: return row.gname;
    case RowField::StatusText: return row.statusText;
    case RowField::SizeText: return row.sizeText;
    case RowField::Grungame: return row.grungame;
    case RowField::IdcdateText: return row.idcdateText;
    case RowField::IdcuptimeText: return row.idcuptimeText;
    case RowField::IdcclickText: return row.idcclickText;
    // Leaves the switch for the return below, which also gives any value outside the enumeration a
    // valid reference.
    case RowField::Gmemo: break;
  }
  return row.gmemo;
}

RowSortPair SortPairOf(RowField field) {
  switch (field) {
    // Each pair holds the Greater comparator first and the Less one second; swapping them would
    // reverse both sort directions.
    case RowField::GidText: return {GidGreater, GidLess};
    case RowField::SizeText: return {NumberGreater<RowField::SizeText>, NumberLess<RowField::SizeText>};
    case RowField::IdcclickText: return {NumberGreater<RowField::IdcclickText>, NumberLess<RowField::IdcclickText>};
    case RowField::Gname: return {TextGreater<RowField::Gname>, TextLess<RowField::Gname>};
    case RowField::StatusText: return {TextGreater<RowField::StatusText>, TextLess<RowField::StatusText>};
    case RowField::Grungame: return {TextGreater<RowField::Grungame>, TextLess<RowField::Grungame>};
    case RowField::IdcdateText: return {TextGreater<RowField::IdcdateText>, TextLess<RowField::IdcdateText>};
    case RowField::IdcuptimeText: return {TextGreater<RowField::IdcuptimeText>, TextLess<RowField::IdcuptimeText>};
    case RowField::Gmemo: break;
  }
  return {TextGreater<RowField::Gmemo>, TextLess<RowField::Gmemo>};
}

void SortGameListRows(GameRows& rows, const std::vector<RowField>& layout, int column, bool ascending) {
  // A column outside the layout leaves the order as it is: with the seven fields of
  // AllGamesLayout, -1 and 7 do nothing.
  if (column < 0 || column >= static_cast<int>(layout.size())) return;
  const RowSortPair pair = SortPairOf(layout[column]);
  const RowLess less = ascending ? pair.ascending : pair.descending;
  // Stable, so rows that compare equal keep their earlier order: sorting by name and then by
  // status leaves the names in order within each status. Only the pointers move, and none may be
  // null, since the comparison dereferences them.
  std::stable_sort(rows.begin(), rows.end(),
                   [less](const std::shared_ptr<GameListRow>& a, const std::shared_ptr<GameListRow>& b) {
                     return less(*a, *b);
                   });
}
