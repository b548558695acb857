// PackageReader: a bounded cursor over one received package, starting behind the header.
// The length is the package's total length as the caller trusts it (never more than the bytes
// actually received; the transport guarantees that for its replies). Every read checks the bytes
// left first and throws std::out_of_range("packageex out of range") when they do not suffice; a
// length below the header reads as no bytes left. Thread-safety: one reader per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrix {

class PackageReader {
 public:
  PackageReader(const uint8_t* data, size_t length);

  uint32_t ReadU32();
  // u32 count c, then c UTF-16 units, then a u16 terminator that is skipped.
  void ReadString(std::u16string& out);
  // The next `size` bytes; for bodies a caller decodes itself (serialised messages).
  const uint8_t* ReadBlock(size_t size);

  size_t position() const { return position_; }
  size_t length() const { return length_; }
  size_t remaining() const { return length_ > position_ ? length_ - position_ : 0; }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t position_;
};

}  // namespace kestrix
