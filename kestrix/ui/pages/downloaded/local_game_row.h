// LocalGameRow: one game as the downloaded page shows it, built from a LocalGameRecord, with
// the page's ten columns and their sort table.
//
// Contract:
//  - A default row: valid 0, path, popularity and click count empty, every other text "--",
//    size 0.
//  - BuildLocalGameRow(record): valid 1; ID "%d" of the gid; the status word of 0..7 (empty
//    above); size "%.2f" of gsize (KB) / 1,024 in single precision; update time as local
//    time "YYYY-MM-DD hh:mm:ss"; the record's last-click, path, run program, popularity and
//    click-count texts.
//  - Columns (kLocalColumns order): 0 ID, 1 name, 2 status, 3 size, 4 update time, 5 path,
//    6 run program, 7 last click, 8 click count, 9 popularity. ColumnText(row, c) is ""
//    outside 0..9.
//  - SortLocalGameRows(rows, column, ascending): stable; ID by its leading decimal integer
//    (C rules, 32-bit saturating), size, click count and popularity by their floating-point
//    value (C strtod in the "C" locale), every other column by UTF-16 units (ordinal,
//    case-sensitive); descending puts the greater first. A column outside 0..9 leaves the rows.
//  - RowGid(row): the ID text read as the page reads it (its leading integer).
//
// Thread-safety: pure functions; rows are built and read on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/catalogue/records/game_records.h"
#include "kestrix/ui/kit/column_def.h"

struct LocalGameRow {
  int valid = 0;
  std::u16string gidText = u"--";
  std::u16string gname = u"--";
  std::u16string statusText = u"--";
  std::u16string sizeText = u"--";
  std::u16string updateTimeText = u"--";
  std::u16string lastClickText = u"--";
  std::u16string path;
  std::u16string grungame = u"--";
  std::u16string popularityText;
  std::u16string clickCountText;
  uint32_t gsize = 0;  // KB
};

using LocalGameRows = std::vector<std::shared_ptr<LocalGameRow>>;

inline constexpr int kLocalColumnCount = 10;
inline constexpr int kLocalColumnPath = 5;
const std::vector<ColumnDef>& LocalGameColumns();

LocalGameRow BuildLocalGameRow(const LocalGameRecord& record);
const std::u16string& ColumnText(const LocalGameRow& row, int column);
void SortLocalGameRows(LocalGameRows& rows, int column, bool ascending);
int32_t RowGid(const LocalGameRow& row);
