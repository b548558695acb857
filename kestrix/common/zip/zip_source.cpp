/*
 * Bounds every read of the archive block in read(); the integer readers fetch their bytes through
 * it and leave value untouched on a short read.
 */
#include "kestrix/common/zip/zip_source.h"

#include <algorithm>
#include <cstring>

#include "platform/little_endian.h"

namespace kestrix {

uint32_t ZipSource::read(void* out, uint32_t n) {
  // Also keeps the subtraction below from wrapping when a seek went past the end.
  if (position_ >= length_) return 0;
  uint32_t got = static_cast<uint32_t>(std::min<uint64_t>(n, length_ - position_));
  if (got) std::memcpy(out, data_ + position_, got);
  position_ += got;
  return got;
}

bool ZipSource::readU16(uint16_t& value) {
  uint8_t b[2];
  if (!readExact(b, 2)) return false;
  value = platform::loadU16(b);
  return true;
}

bool ZipSource::readU32(uint32_t& value) {
  uint8_t b[4];
  if (!readExact(b, 4)) return false;
  value = platform::loadU32(b);
  return true;
}

}  // namespace kestrix
