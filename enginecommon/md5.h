// MD5 (RFC 1321): streaming and one-shot.
//
// Contract:
//  - md5_context: md5_init, then md5_update any number of times, then md5_final writes the
//    16-byte digest (state words A, B, C, D, little-endian). After md5_final the context must
//    be initialised again before reuse.
//  - md5_digest(data, len, out) is the one-shot form.
//
// Thread-safety: no shared state; one context per thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct md5_context {
  // Opaque state of the block function; sized and aligned for the implementation in md5.cpp.
  alignas(8) unsigned char state[96];
};

using md5_hash = std::array<uint8_t, 16>;

void md5_init(md5_context* ctx);
void md5_update(md5_context* ctx, const void* data, size_t len);
void md5_final(md5_context* ctx, uint8_t out[16]);

void md5_digest(const void* data, size_t len, uint8_t out[16]);
md5_hash md5_digest(const void* data, size_t len);

// 32 lowercase hex digits.
std::string md5_hex(const uint8_t digest[16]);
