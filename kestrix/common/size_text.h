// Size texts for the game pages: FormatSizeText(value, firstUnit) prints "%.2f" and a unit.
//
// Contract: value counts units of SizeUnitText()[firstUnit] (0 bytes, 1 KB, 2 MB, 3 GB, 4 TB,
// 5 PB; unit k = 1024^k bytes). While value > 1,048,576 it is shifted right by 10 bits and the
// unit goes up (the dropped bits are lost); then a value > 1,024 is divided by 1,024 as a
// double and the unit goes up once more. So 1,048,577 bytes show as "1024.00KB" and
// 2,000,000 bytes as "1.91MB". A unit index past the table (only for firstUnit > 5 or sizes
// of 1024^6 units and more) shows as "x1024^k", so no text is ever read out of range.
// The number is printed in the "C" locale whatever the process locale is.
//
// Thread-safety: pure functions over a constant table.
#pragma once

#include <array>
#include <cstdint>
#include <string>

const std::array<const char*, 6>& SizeUnitText();
std::string FormatSizeText(uint64_t value, int firstUnit);
