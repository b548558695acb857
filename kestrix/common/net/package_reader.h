// PackageReader: a bounded cursor over one received package, starting behind the header.
// The length is the package's total length as the caller trusts it (never more than the bytes
// actually received; the transport guarantees that for its replies). Every read checks the bytes
// left first and throws std::out_of_range("packageex out of range") when they do not suffice; a
// length below the header reads as no bytes left. A read that fails takes nothing: the position
// stays where it was. Thread-safety: one reader per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace google::protobuf {
class MessageLite;
}

namespace kestrix {

class PackageReader {
 public:
  PackageReader(const uint8_t* data, size_t length);

  uint32_t ReadU32();
  // u32 count c, then c UTF-16 units, then a u16 terminator that is skipped.
  void ReadString(std::u16string& out);
  // u32 byte size n, then n bytes parsed into `message`. Throws std::runtime_error("package
  // position over range") when the position already lies beyond the length, and
  // std::out_of_range("package out of range") when n exceeds the bytes left behind the size
  // (a missing size is "packageex out of range"). Returns whether the bytes parsed; a reply
  // that does not parse is bad data, so the result must be looked at.
  [[nodiscard]] bool ReadMessage(google::protobuf::MessageLite& message);
  // The same without exceptions: false (position unchanged) when fewer than 4 bytes are left,
  // when the size exceeds the bytes left after it, or when the bytes do not parse.
  bool TryReadMessage(google::protobuf::MessageLite& message);
  // The next `size` bytes; for bodies a caller decodes itself (serialised messages).
  const uint8_t* ReadBlock(size_t size);

  const uint8_t* data() const { return data_; }
  size_t position() const { return position_; }
  size_t length() const { return length_; }
  size_t remaining() const { return length_ > position_ ? length_ - position_ : 0; }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t position_;
};

}  // namespace kestrix
