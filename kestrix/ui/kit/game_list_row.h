// GameListRow: one game as the all-games, recently-added and not-downloaded pages show it,
// with the column layouts of those pages and the sort table of their columns.
//
// Contract:
//  - A default row has every text "--", valid 0 and both numbers 0. Copies copy every field.
//  - BuildGameListRow: a valid row; gid text "%d", size text "%.2f" of gsize / 1024 (MB),
//    times in local time "%04d-%02d-%02d %02d:%02d:%02d" (FormatLocalTime), popularity "%d".
//  - FormatLocalTime(s): that local time, or "--" for a time the 32-bit local-time conversion
//    of the program's catalogue times refuses (below 0 or above kLastLocalTimeSeconds).
//  - AllGamesLayout() (also the not-downloaded page) and RecentLayout(): the field each column
//    shows and sorts by. FieldText(row, field): that field's text.
//  - SortPairOf(field): the descending and ascending "comes before" comparisons: gid text by
//    its leading decimal integer (C conversion rules, 32-bit saturating), size and popularity
//    texts by their floating-point value, every other text by UTF-16 units (ordinal,
//    case-sensitive). Descending puts the greater value first.
//  - SortGameListRows(rows, layout, column, ascending): stable sort (equal rows keep their
//    order); a column outside the layout leaves the rows as they are.
//  - GidOf(row): the integer of the gid text, read as the gid column sorts it.
//  - RowMatchesSearch(row, search): MatchSearchText (search_match.h) on gid text, gname and
//    galias in that order. A row built by BuildGameListRow, or given PrepareSearchInitials,
//    carries its fields' initials, so a search pass converts nothing; other rows convert as
//    they are searched. PrepareSearchInitials must run again after a searched field changes.
//
// Thread-safety: pure functions; rows are shared read-only once built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int64_t kLastLocalTimeSeconds = 2147471999;

struct GameListRow {
  int valid = 0;
  std::u16string gidText = u"--";
  std::u16string gname = u"--";
  std::u16string statusText = u"--";
  std::u16string sizeText = u"--";
  std::u16string grungame = u"--";
  std::u16string idcdateText = u"--";
  std::u16string idcuptimeText = u"--";
  std::u16string idcclickText = u"--";
  std::u16string gmemo = u"--";
  std::u16string galias = u"--";  // searched, never shown
  uint32_t gsize = 0;              // KB
  int64_t idcdate = 0;             // seconds since 1970 UTC
  // Search initials of gidText, gname and galias (SearchInitialsOf), valid when initialsReady.
  std::u16string gidInitials;
  std::u16string gnameInitials;
  std::u16string galiasInitials;
  bool initialsReady = false;
};

enum class RowField { GidText, Gname, StatusText, SizeText, Grungame, IdcdateText, IdcuptimeText, IdcclickText, Gmemo };

GameListRow BuildGameListRow(uint32_t gid, std::u16string gname, std::u16string statusText, uint32_t gsize,
                             std::u16string grungame, int64_t idcdate, int64_t idcuptime, int32_t idcclick,
                             std::u16string gmemo, std::u16string galias);
std::u16string FormatLocalTime(int64_t seconds);

const std::vector<RowField>& AllGamesLayout();
const std::vector<RowField>& RecentLayout();
const std::u16string& FieldText(const GameListRow& row, RowField field);

using RowLess = bool (*)(const GameListRow& a, const GameListRow& b);
struct RowSortPair {
  RowLess descending;
  RowLess ascending;
};
RowSortPair SortPairOf(RowField field);

int32_t GidOf(const GameListRow& row);
void PrepareSearchInitials(GameListRow& row);
bool RowMatchesSearch(const GameListRow& row, std::u16string_view search);

using GameRows = std::vector<std::shared_ptr<GameListRow>>;
void SortGameListRows(GameRows& rows, const std::vector<RowField>& layout, int column, bool ascending);
