/*
 * Builds a package in place: the constructor writes the header, and the pushes then claim their
 * space through PushBlock and fill it. advance() moves the position and rewrites the header's
 * length field together, so the two stay equal. setMagic and setStatus patch header fields only
 * and do not depend on the position.
 */
#include "kestrix/common/net/pkg_helper.h"

#include <google/protobuf/message_lite.h>

#include <limits>
#include <stdexcept>

namespace kestrix {

CPkgHelper::CPkgHelper(uint8_t* buffer, size_t capacity, uint32_t command, uint32_t subCommand)
    : buffer_(buffer), capacity_(capacity), position_(kPkgHeaderSize) {
  // Must come before the header is written, which stores 40 bytes whatever the capacity.
  if (buffer == nullptr || capacity < kPkgHeaderSize)
    throw std::invalid_argument("package buffer smaller than its header");
  PkgHeader h;
  h.command = command;
  h.subCommand = subCommand;
  h.write(buffer_);
}

void CPkgHelper::setMagic(uint32_t magic, uint32_t version) {
  storeU32(buffer_ + kPkgOffMagic, magic);
  storeU32(buffer_ + kPkgOffVersion, version);
}

void CPkgHelper::setStatus(uint32_t status) { storeU32(buffer_ + kPkgOffStatus, status); }

void CPkgHelper::advance(size_t size) {
  position_ += size;
  storeU32(buffer_ + kPkgOffLength, uint32_t(position_));
}

// The position never passes the capacity, so the subtraction cannot wrap. With capacity 100 and
// position 40, 60 bytes fit and 61 throw, before anything has moved.
uint8_t* CPkgHelper::PushBlock(size_t size, const char* overflowText) {
  // The total length is a u32 on the wire, whatever the buffer could hold.
  if (size > capacity_ - position_ || position_ + size > std::numeric_limits<uint32_t>::max())
    throw std::overflow_error(overflowText);
  uint8_t* at = buffer_ + position_;
  advance(size);
  return at;
}

void CPkgHelper::PushU32(uint32_t value) { storeU32(PushBlock(4, "push size overflow."), value); }

void CPkgHelper::PushBytes(const void* data, size_t size) {
  uint8_t* at = PushBlock(size, "push pointer, size overflow.");
  if (size) std::memcpy(at, data, size);
}

void CPkgHelper::PushSqlText(std::u16string_view text) {
  const size_t n = text.size();
  // Keeps 4 + 2 * n + 2 below from wrapping where size_t has 32 bits.
  if (n > (std::numeric_limits<uint32_t>::max() - kPkgHeaderSize) / 2 - 4)
    throw std::overflow_error("push size overflow.");
  uint8_t* at = PushBlock(4 + 2 * n + 2, "push size overflow.");
  storeU32(at, uint32_t(n));
  at += 4;
  // Low byte first on any host: 0x0041 is stored as 41 00.
  for (char16_t c : text) {
    *at++ = uint8_t(c);
    *at++ = uint8_t(c >> 8);
  }
  // The loop ends on the last two reserved bytes, the terminator, which n does not count.
  at[0] = at[1] = 0;
}

void CPkgHelper::PushMessage(const google::protobuf::MessageLite& message) {
  const size_t n = message.ByteSizeLong();
  // SerializeToArray takes its size as an int.
  if (n > size_t(std::numeric_limits<int>::max())) throw std::overflow_error("push protobuf, size overflow.");
  const size_t start = position_;
  uint8_t* at = PushBlock(4 + n, "push protobuf, size overflow.");
  storeU32(at, uint32_t(n));
  if (!message.SerializeToArray(at + 4, int(n))) {
    // PushBlock has already counted the block, so both the position and the length field go back.
    position_ = start;
    storeU32(buffer_ + kPkgOffLength, uint32_t(position_));
    throw std::runtime_error("push protobuf, serialize failed.");
  }
}

std::vector<uint8_t> BuildSqlTextPackage(uint32_t magic, uint32_t version, uint32_t command,
                                         std::u16string_view statement) {
  // Two units give 40 + 4 + 4 + 2 = 50 bytes, which the push fills to the end.
  std::vector<uint8_t> out(kPkgHeaderSize + 4 + 2 * statement.size() + 2);
  CPkgHelper pkg(out.data(), out.size(), command, 1);
  pkg.setMagic(magic, version);
  pkg.PushSqlText(statement);
  return out;
}

}  // namespace kestrix
