/*
 * Translates the two handshake messages to and from little-endian bytes at fixed offsets, so
 * struct padding and host byte order do not reach the wire. The connector's side encodes a Hello
 * and decodes the answer, the acceptor's side does the reverse.
 */
#include "swarmelconn/handshake.h"

#include "platform/little_endian.h"
#include "swarmelconn/vnet_types.h"

namespace swarmelconn {

using platform::loadU16;
using platform::loadU32;
using platform::loadU64;

void encodeHello(const Hello& hello, uint8_t out[kHelloBytes]) {
  platform::storeU32(out, kHandshakeMagic);
  platform::storeU16(out + 4, kHandshakeVersion);
  platform::storeU16(out + 6, hello.virtualPort);
  platform::storeU64(out + 8, hello.node & kNodeMask);
  platform::storeU32(out + 16, hello.kind & 0xFF);
}

bool decodeHello(const uint8_t* data, size_t size, Hello& out) {
  // The length test runs first, so the loads that follow stay inside the buffer.
  if (size != kHelloBytes || loadU32(data) != kHandshakeMagic || loadU16(data + 4) != kHandshakeVersion)
    return false;
  uint64_t node = loadU64(data + 8);
  uint32_t flags = loadU32(data + 16);
  // Flags of 0x103 fail on the bit above the low byte, and 0 fails as no kind; out is untouched on
  // refusal.
  if (node > kNodeMask || (flags & ~0xFFu) != 0 || flags < 1 || flags > kKindMax) return false;
  out.virtualPort = loadU16(data + 6);
  out.node = node;
  out.kind = flags;
  return true;
}

void encodeAnswer(AnswerStatus status, uint8_t out[kAnswerBytes]) {
  platform::storeU32(out, kHandshakeMagic);
  platform::storeU32(out + 4, static_cast<uint32_t>(status));
}

bool decodeAnswer(const uint8_t* data, size_t size, AnswerStatus& out) {
  if (size != kAnswerBytes || loadU32(data) != kHandshakeMagic) return false;
  uint32_t status = loadU32(data + 4);
  if (status > static_cast<uint32_t>(AnswerStatus::kNoListener)) return false;
  out = static_cast<AnswerStatus>(status);
  return true;
}

}  // namespace swarmelconn
