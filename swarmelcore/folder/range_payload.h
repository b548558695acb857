// The packed form in which compressible ranges travel between peers: u32 raw length, u32 packed
// length, then a zlib stream (default level) of the raw bytes.
//
// Contract:
//  - pack_range_payload(pool, raw, length, out): a new pool buffer holding the packed form of
//    length raw bytes, sized so that any stream fits. Returns 0 or 14.
//  - unpack_range_payload(pool, payload, payload_length, expected, out): the raw bytes in a new
//    pool buffer of `expected` bytes. The payload must announce exactly `expected` raw bytes,
//    hold its whole stream, and the stream may not inflate to more than `expected` bytes:
//    otherwise 13 (nothing the peer sends can size a buffer or make more bytes than the range).
//    A damaged or short stream is not an error here: what it did not make is zero, and the
//    caller's sector check rejects the bytes. Returns 0, 13 or 14.
//  - A packed_buffer is a pool buffer with its class and the number of bytes it holds.
//
// Thread-safety: pure functions over the caller's buffers; the pool is thread-safe.
#pragma once

#include <cstdint>

#include "swarmelcore/base/block_pool.h"

struct packed_buffer {
  void* buffer = nullptr;
  uint32_t size_class = 0;
  uint64_t length = 0;
};

inline constexpr uint32_t kPayloadHeaderBytes = 8;

uint32_t pack_range_payload(block_pool& pool, const void* raw, uint64_t length, packed_buffer* out);
uint32_t unpack_range_payload(block_pool& pool, const void* payload, uint64_t payload_length, uint64_t expected,
                              packed_buffer* out);
