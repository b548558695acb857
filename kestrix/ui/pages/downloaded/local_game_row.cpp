/*
 * Turns game records into display texts and sorts the rows by those texts, not by the record's raw
 * values. The column number ties the parts together: LocalGameColumns, ColumnText and OrderOf each
 * rely on the same numbering, so moving a column means changing all three. Sorting reads a key
 * through ColumnText, or RowGid for the ID, and reorders the shared pointers without touching the
 * rows.
 */
#include "kestrix/ui/pages/downloaded/local_game_row.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include <fmt/format.h>

#include "kestrix/common/c_number.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/ui/kit/game_list_row.h"
#include "kestrix/ui/kit/game_status_index.h"

namespace {

// The "C" locale object is made once and kept, so the decimal point is read as "." whatever the
// process locale. Text without a leading number, such as "--", counts as 0.
double DoubleOf(const std::u16string& text) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string utf8 = WideToUtf8(text);
  return strtod_l(utf8.c_str(), nullptr, c);
}

enum class Order { Integer, Number, Text };

Order OrderOf(int column) {
  switch (column) {
    case 0: return Order::Integer;
    case 3:
    case 8:
    case 9: return Order::Number;
    default: return Order::Text;
  }
}

// ColumnText returns a reference, so its empty answer needs an object that outlives the call.
const std::u16string kEmpty;

}  // namespace

const std::vector<ColumnDef>& LocalGameColumns() {
  static const std::vector<ColumnDef> columns{
      {u"ID", 85, kColumnLeft, -1, kIdSample},
      {u"游戏名", 100, kColumnLeft},
      {u"状态", 60, kColumnLeft, -1, kStatusSample},
      {u"大小(MB)", 75, kColumnLeft},
      {u"本地更新时间", 120, kColumnLeft, -1, kTimeSample},
      {u"本地路径", 150, kColumnLeft, -1, kFolderSample},
      {u"运行程序", 100, kColumnLeft},
      {u"最后点击时间", 100, kColumnLeft, -1, kTimeSample},
      {u"本地点击量", 100, kColumnLeft},
      {u"中心热门度", 100, kColumnLeft},
  };
  return columns;
}

LocalGameRow BuildLocalGameRow(const LocalGameRecord& record) {
  LocalGameRow row;
  row.valid = 1;
  // The gid is shown signed: 4294967295 appears as "-1".
  row.gidText = Utf8ToWide(fmt::format("{}", static_cast<int32_t>(record.gid)));
  row.gname = record.gname;
  row.statusText = GetGameStatusText(record.status);
  row.sizeText = Utf8ToWide(fmt::format("{:.2f}", static_cast<float>(record.gsize) / 1024.0f));
  row.updateTimeText = FormatLocalTime(record.gupdatetime);
  row.lastClickText = record.lastClickText;
  row.path = record.gsvrpath;
  row.grungame = record.grungame;
  row.popularityText = record.idcclickText;
  row.clickCountText = record.serverClickText;
  row.gsize = record.gsize;
  return row;
}

const std::u16string& ColumnText(const LocalGameRow& row, int column) {
  switch (column) {
    case 0: return row.gidText;
    case 1: return row.gname;
    case 2: return row.statusText;
    case 3: return row.sizeText;
    case 4: return row.updateTimeText;
    case 5: return row.path;
    case 6: return row.grungame;
    case 7: return row.lastClickText;
    case 8: return row.clickCountText;
    case 9: return row.popularityText;
    default: return kEmpty;
  }
}

int32_t RowGid(const LocalGameRow& row) { return kestrix::parseCInt32(WideToUtf8(row.gidText)); }

void SortLocalGameRows(LocalGameRows& rows, int column, bool ascending) {
  if (column < 0 || column >= kLocalColumnCount) return;
  // Keys are read once per row: the comparisons would otherwise convert texts n log n times.
  struct Keyed {
    double number;
    const std::u16string* text;
    std::shared_ptr<LocalGameRow> row;
  };
  const Order order = OrderOf(column);
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  for (auto& r : rows) {
    const std::u16string& text = ColumnText(*r, column);
    // Sizes compare as shown, with two decimals: 1024 KB and 1025 KB both read "1.00" and count as
    // equal.
    const double number = order == Order::Integer  ? static_cast<double>(RowGid(*r))
                          : order == Order::Number ? DoubleOf(text)
                                                   : 0.0;
    // text points into the row itself; the shared_ptr copied beside it keeps that row in place
    // while the keys move.
    keyed.push_back({number, &text, r});
  }
  auto less = [order](const Keyed& a, const Keyed& b) {
    return order == Order::Text ? *a.text < *b.text : a.number < b.number;
  };
  // Descending swaps the arguments instead of reversing the result, so rows with equal keys keep
  // their earlier order in both directions.
  if (ascending)
    std::stable_sort(keyed.begin(), keyed.end(), less);
  else
    std::stable_sort(keyed.begin(), keyed.end(), [&less](const Keyed& a, const Keyed& b) { return less(b, a); });
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = std::move(keyed[i].row);
}
