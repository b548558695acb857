// ColumnDef: one entry of a page's constant column table (header text, width in pixels,
// format 0 left-aligned or 2 centred, sub-item always -1, and the widest text the column must
// show whole: its id, date or path form). A page creates its columns in table order, so
// column index = table index. The width is a minimum: the list grows a column to its title
// and its sample under the font in use (CListCtrlInfoEx::ApplyColumns).
//
// Thread-safety: constant data.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr int32_t kColumnLeft = 0;
inline constexpr int32_t kColumnCentre = 2;

// The widest forms of what the lists show: a five-digit game id, a local time, a game's folder
// on a game disk, a four-character status word.
inline constexpr std::u16string_view kIdSample = u"88888";
inline constexpr std::u16string_view kTimeSample = u"2088-12-28 28:58:58";
inline constexpr std::u16string_view kFolderSample = u"D:\\mydepot\\game88888\\";
inline constexpr std::u16string_view kStatusSample = u"正在下载";

struct ColumnDef {
  std::u16string_view title;  // at most 259 units, the fixed field of the table
  int32_t width;
  int32_t format;
  int32_t subItem = -1;
  std::u16string_view sample = {};
};
