/*
 * Serves bounded reads from a memory block and assembles little-endian integers byte by byte, so
 * the host's byte order does not matter.
 */
#include "kestrix/common/zip_source.h"

#include <algorithm>
#include <cstring>

namespace kestrix {

uint32_t ZipSource::read(void* out, uint32_t n) {
  if (position_ >= length_) return 0;
  uint32_t got = static_cast<uint32_t>(std::min<uint64_t>(n, length_ - position_));
  if (got) std::memcpy(out, data_ + position_, got);
  position_ += got;
  return got;
}

bool ZipSource::readU16(uint16_t& value) {
  uint8_t b[2];
  if (!readExact(b, 2)) return false;
  value = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool ZipSource::readU32(uint32_t& value) {
  uint8_t b[4];
  if (!readExact(b, 4)) return false;
  // Widened before shifting, since b[3] << 24 could overflow a signed int. Bytes 50 4B 03 04 give
  // 0x04034B50.
  value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
          (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

}  // namespace kestrix
