// Decimal numbers read from text the way the C library's atoi family reads them.
//
// Leading blanks (space, \t, \n, \v, \f, \r) and one sign are allowed; reading stops at the first
// character that is not a digit; a text that starts no number reads as 0. Unlike atoi, values
// out of range saturate at the limits of the result type on every platform (a long is 64 bits
// here and 32 bits where the data came from).
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrix {

int64_t parseCInt64(std::string_view text);
int32_t parseCInt32(std::string_view text);

}  // namespace kestrix
