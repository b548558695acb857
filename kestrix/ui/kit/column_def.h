// ColumnDef: one entry of a page's constant column table (header text, width in pixels,
// format 0 left-aligned or 2 centred, sub-item always -1). A page creates its columns in
// table order, so column index = table index.
//
// Thread-safety: constant data.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr int32_t kColumnLeft = 0;
inline constexpr int32_t kColumnCentre = 2;

struct ColumnDef {
  std::u16string_view title;  // at most 259 units, the fixed field of the table
  int32_t width;
  int32_t format;
  int32_t subItem = -1;
};
