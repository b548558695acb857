// The 16 bytes of a histogram fingerprint, as sector records hold them, written from its fields:
// the values ranked 0 (commonest), 1, k/2 and k (rarest) of a window's k+1 distinct byte values,
// their counts and last positions (16-bit, little-endian). Indexing a sector and rolling a
// window over a file both fill it, so a moved sector's fingerprint matches the indexed one.
//
// Thread-safety: a pure function.
#pragma once

#include <cstdint>

#include "platform/little_endian.h"

namespace swarmel {

struct FingerprintFields {
  uint8_t top;     // rank 0
  uint8_t second;  // rank 1; for a one-value window the lowest value that does not occur
  uint8_t mid;     // rank k/2
  uint8_t low;     // rank k
  uint32_t count_low, count_mid, count_top;
  uint32_t last_mid, last_low;  // positions in the window
};

inline void store_fingerprint(const FingerprintFields& f, uint8_t out[16]) {
  out[0] = f.top;
  out[1] = f.second;
  platform::storeU16(out + 2, static_cast<uint16_t>(f.count_low));
  platform::storeU16(out + 4, static_cast<uint16_t>(f.count_mid));
  platform::storeU16(out + 6, static_cast<uint16_t>(f.count_top));
  platform::storeU16(out + 8, static_cast<uint16_t>(f.last_mid));
  platform::storeU16(out + 10, static_cast<uint16_t>(f.last_low));
  out[12] = f.mid;
  out[13] = f.low;
  out[14] = out[15] = 0;
}

}  // namespace swarmel
