/*
 * Reads decimal text in one pass over the view, which needs no terminating NUL. The 32-bit reader
 * narrows the 64-bit result, so both share the same rules for blanks, signs and saturation.
 */
#include "kestrix/common/c_number.h"

#include <limits>

namespace kestrix {

int64_t parseCInt64(std::string_view text) {
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate towards the negative side, which holds one value more.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // Tests before multiplying, as signed overflow is undefined. At -922337203685477580 a further
    // 8 still fits and gives exactly kMin, while a 9 saturates.
    if (value < (kMin + digit) / 10) {
      saturated = true;
      break;
    }
    value = value * 10 - digit;
  }
  if (negative) return saturated ? kMin : value;
  // kMin has no positive counterpart, so 9223372036854775808 without a minus becomes the maximum.
  if (saturated || value == kMin) return std::numeric_limits<int64_t>::max();
  return -value;
}

int32_t parseCInt32(std::string_view text) {
  int64_t v = parseCInt64(text);
  // Clamped before the cast, so 3000000000 gives 2147483647 instead of wrapping.
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace kestrix
