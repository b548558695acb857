// The fixed-size exchange that opens every virtual connection, before any byte of the caller's.
//
//   connector -> acceptor, 20 bytes: u32 magic "SWC1", u16 version 1, u16 virtual port,
//                u64 node id (48 bits), u32 flags (bits 0-7 the kind code 1..5, the rest 0)
//   acceptor -> connector, 8 bytes:  u32 magic "SWC1", u32 status (0 ok, 1 refused by the
//                accept callback, 2 no listener on that virtual port)
//
// Anything else (a wrong length, magic, version or status, a node id above 48 bits, a kind
// outside 1..5, stray flag bits) is refused by the decoders; the library then closes the socket.
//
// Thread-safety: pure functions on caller-owned buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace swarmelconn {

inline constexpr uint32_t kHandshakeMagic = 0x31435753;  // "SWC1" read little-endian
inline constexpr uint16_t kHandshakeVersion = 1;
inline constexpr size_t kHelloBytes = 20;
inline constexpr size_t kAnswerBytes = 8;

enum class AnswerStatus : uint32_t { kOk = 0, kRefused = 1, kNoListener = 2 };

struct Hello {
  uint16_t virtualPort = 0;
  uint64_t node = 0;
  uint32_t kind = 0;
};

void encodeHello(const Hello& hello, uint8_t out[kHelloBytes]);
bool decodeHello(const uint8_t* data, size_t size, Hello& out);

void encodeAnswer(AnswerStatus status, uint8_t out[kAnswerBytes]);
bool decodeAnswer(const uint8_t* data, size_t size, AnswerStatus& out);

}  // namespace swarmelconn
