/*
 * Scales an integer to a readable size by whole 10-bit shifts first and one floating-point
 * division last, so only that last step keeps a fraction.
 */
#include "kestrix/common/size_text.h"

#include <fmt/format.h>

const std::array<const char*, 6>& SizeUnitText() {
  static const std::array<const char*, 6> units = {"Bytes", "KB", "MB", "GB", "TB", "PB"};
  return units;
}

std::string FormatSizeText(uint64_t value, int firstUnit) {
  int unit = firstUnit;
  while (value > 1048576) {
    value >>= 10;
    ++unit;
  }
  double x = static_cast<double>(value);
  if (value > 1024) {
    x *= 0.0009765625;
    ++unit;
  }
  // fmt's "{:.2f}" does not follow the locale, unlike printf("%.2f").
  if (unit >= 0 && unit < static_cast<int>(SizeUnitText().size()))
    return fmt::format("{:.2f}{}", x, SizeUnitText()[unit]);
  // A negative firstUnit ends here too: value 5 with unit -1 prints "5.00x1024^-1".
  return fmt::format("{:.2f}x1024^{}", x, unit);
}
