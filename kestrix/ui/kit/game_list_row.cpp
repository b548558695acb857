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
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string utf8 = WideToUtf8(text);
  return strtod_l(utf8.c_str(), nullptr, c);
}

template <RowField F>
bool TextLess(const GameListRow& a, const GameListRow& b) {
  return FieldText(a, F) < FieldText(b, F);
}
template <RowField F>
bool TextGreater(const GameListRow& a, const GameListRow& b) {
  return FieldText(b, F) < FieldText(a, F);
}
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

}  // namespace

std::u16string FormatLocalTime(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return u"";
  return Utf8ToWide(fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
}

GameListRow BuildGameListRow(uint32_t gid, const std::u16string& gname, const std::u16string& statusText,
                             uint32_t gsize, const std::u16string& grungame, int64_t idcdate, int64_t idcuptime,
                             int32_t idcclick, const std::u16string& gmemo, const std::u16string& galias) {
  GameListRow row;
  row.valid = 1;
  row.gidText = Utf8ToWide(fmt::format("{}", static_cast<int32_t>(gid)));
  row.gname = gname;
  row.statusText = statusText;
  row.sizeText = Utf8ToWide(fmt::format("{:.2f}", gsize / 1024.0));
  row.grungame = grungame;
  row.idcdateText = FormatLocalTime(idcdate);
  row.idcuptimeText = FormatLocalTime(idcuptime);
  row.idcclickText = Utf8ToWide(fmt::format("{}", idcclick));
  row.gmemo = gmemo;
  row.galias = galias;
  row.gsize = gsize;
  row.idcdate = idcdate;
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
  if (!row.initialsReady)
    return MatchSearchText(row.gidText, search) || MatchSearchText(row.gname, search) ||
           MatchSearchText(row.galias, search);
  return MatchSearchTextWithInitials(row.gidText, row.gidInitials, search) ||
         MatchSearchTextWithInitials(row.gname, row.gnameInitials, search) ||
         MatchSearchTextWithInitials(row.galias, row.galiasInitials, search);
}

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
    case RowField::Gmemo: break;
  }
  return row.gmemo;
}

RowSortPair SortPairOf(RowField field) {
  switch (field) {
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
  if (column < 0 || column >= static_cast<int>(layout.size())) return;
  const RowSortPair pair = SortPairOf(layout[column]);
  const RowLess less = ascending ? pair.ascending : pair.descending;
  std::stable_sort(rows.begin(), rows.end(),
                   [less](const std::shared_ptr<GameListRow>& a, const std::shared_ptr<GameListRow>& b) {
                     return less(*a, *b);
                   });
}
