/*
 * Walks a package with one offset that starts behind the header. The throwing reads take their
 * bytes through ReadBlock, which checks the room and then moves the offset. TryReadMessage makes
 * its own checks and moves the offset only after a successful parse.
 */
#include "kestrix/common/net/package_reader.h"

#include <google/protobuf/message_lite.h>

#include <limits>
#include <stdexcept>

#include "kestrix/common/net/pkg_header.h"
#include "platform/little_endian.h"

namespace kestrix {

PackageReader::PackageReader(const uint8_t* data, size_t length)
    : data_(data), length_(length), position_(kPkgHeaderSize) {}

const uint8_t* PackageReader::ReadBlock(size_t size) {
  if (size > remaining()) throw std::out_of_range("packageex out of range");
  const uint8_t* at = data_ + position_;
  position_ += size;
  return at;
}

uint32_t PackageReader::ReadU32() { return loadU32(ReadBlock(4)); }

void PackageReader::ReadString(std::u16string& out) {
  const size_t start = position_;
  // Held in 64 bits so that (count + 1) * 2 cannot wrap. A count of 3 needs 8 bytes; with 7 left
  // the first test passes (3 > 3 is false) and the second refuses.
  const uint64_t count = ReadU32();
  // Units and terminator must both lie inside the package before anything is taken.
  if (count > (remaining() / 2) || (count + 1) * 2 > remaining()) {
    // Gives back the 4 bytes of the count.
    position_ = start;
    throw std::out_of_range("packageex out of range");
  }
  const uint8_t* p = ReadBlock(size_t(count) * 2 + 2);
  out.resize(size_t(count));
  for (size_t i = 0; i < count; ++i) out[i] = char16_t(platform::loadU16(p + 2 * i));
}

bool PackageReader::ReadMessage(google::protobuf::MessageLite& message) {
  if (length_ < position_) throw std::runtime_error("package position over range");
  const size_t start = position_;
  const uint32_t n = ReadU32();
  if (n > remaining() || n > uint32_t(std::numeric_limits<int>::max())) {
    position_ = start;
    throw std::out_of_range("package out of range");
  }
  // From here the message is consumed: if parsing returns false, the position is already behind
  // it.
  const uint8_t* body = ReadBlock(n);
  return message.ParseFromArray(body, int(n));
}

bool PackageReader::TryReadMessage(google::protobuf::MessageLite& message) {
  if (remaining() < 4) return false;
  const uint32_t n = loadU32(data_ + position_);
  // The subtraction cannot wrap, as fewer than 4 bytes left has already returned.
  if (n > remaining() - 4 || n > uint32_t(std::numeric_limits<int>::max())) return false;
  if (!message.ParseFromArray(data_ + position_ + 4, int(n))) return false;
  position_ += 4 + size_t(n);
  return true;
}

}  // namespace kestrix
