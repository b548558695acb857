// ZipSource: the bytes of a zip archive held in memory, read like a file.
//
// The source does not own the bytes: they must stay alive and unchanged while any reader
// uses the source. Positions beyond the end are allowed; reads there deliver nothing, so a
// damaged offset in the archive turns into a short read, never into an access outside the block.
// Thread-safety: none; one source belongs to one reader on one thread.
#pragma once

#include <cstdint>

namespace kestrix {

class ZipSource {
 public:
  ZipSource(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}

  const uint8_t* data() const { return data_; }
  uint32_t length() const { return length_; }
  // Bytes in front of the archive inside the block (an executable it was appended to).
  uint32_t prefix() const { return prefix_; }
  void setPrefix(uint32_t prefix) { prefix_ = prefix; }

  // Moves the read position to an absolute offset of the block (prefix not added).
  void seek(uint64_t position) { position_ = position; }
  uint64_t position() const { return position_; }

  // Copies up to n bytes from the read position and advances it; returns the bytes copied.
  uint32_t read(void* out, uint32_t n);
  // Whole-field reads: false on a short read.
  bool readExact(void* out, uint32_t n) { return read(out, n) == n; }
  bool readU16(uint16_t& value);
  bool readU32(uint32_t& value);

 private:
  const uint8_t* data_;
  uint32_t length_;
  uint32_t prefix_ = 0;
  uint64_t position_ = 0;
};

}  // namespace kestrix
