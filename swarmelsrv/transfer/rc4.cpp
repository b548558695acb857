/*
 * Computes the start of the RC4 keystream once per key and XORs payloads with it. The constructor
 * runs the key schedule, fills stream_ and leaves after_ positioned just behind those bytes; apply
 * takes the head of a payload from stream_ and any tail from a copy of after_.
 */
#include "swarmelsrv/transfer/rc4.h"

#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace swarmelsrv {

// XORs keystream into the data and writes the state back at the end, so a second call continues
// where the first stopped.
void Rc4Key::Generator::xorInto(uint8_t* data, size_t length) {
  // Word-sized state: byte loads and stores of the table stall on each other.
  uint32_t w[256];
  for (int k = 0; k < 256; ++k) w[k] = s[k];
  // The 8-bit indexes wrap from 255 to 0 by themselves, which is the modulo 256 the algorithm
  // needs.
  uint8_t a = i, b = j;
  for (size_t n = 0; n < length; ++n) {
    ++a;
    const uint32_t x = w[a];
    b = static_cast<uint8_t>(b + x);
    const uint32_t y = w[b];
    w[a] = y;
    w[b] = x;
    data[n] ^= static_cast<uint8_t>(w[static_cast<uint8_t>(x + y)]);
  }
  for (int k = 0; k < 256; ++k) s[k] = static_cast<uint8_t>(w[k]);
  i = a;
  j = b;
}

Rc4Key::Rc4Key(const uint8_t* key, size_t length) : stream_(new uint8_t[kStreamBytes]) {
  for (int k = 0; k < 256; ++k) after_.s[k] = static_cast<uint8_t>(k);
  if (length > 256) length = 256;
  // An empty key would make k % length divide by zero; it leaves the table as the identity
  // permutation instead.
  if (length != 0) {
    uint8_t j = 0;
    for (int k = 0; k < 256; ++k) {
      j = static_cast<uint8_t>(j + after_.s[k] + key[k % length]);
      std::swap(after_.s[k], after_.s[j]);
    }
  }
  // The array comes from new uninitialised, and only XOR into zeros yields the bare keystream.
  std::memset(stream_.get(), 0, kStreamBytes);
  after_.xorInto(stream_.get(), kStreamBytes);
}

void Rc4Key::apply(uint8_t* data, size_t length) const {
  const size_t head = length < kStreamBytes ? length : kStreamBytes;
  const uint8_t* k = stream_.get();
  size_t n = 0;
#if defined(__SSE2__)
  for (; n + 64 <= head; n += 64) {
    __m128i* d = reinterpret_cast<__m128i*>(data + n);
    const __m128i* s = reinterpret_cast<const __m128i*>(k + n);
    const __m128i a0 = _mm_xor_si128(_mm_loadu_si128(d), _mm_loadu_si128(s));
    const __m128i a1 = _mm_xor_si128(_mm_loadu_si128(d + 1), _mm_loadu_si128(s + 1));
    const __m128i a2 = _mm_xor_si128(_mm_loadu_si128(d + 2), _mm_loadu_si128(s + 2));
    const __m128i a3 = _mm_xor_si128(_mm_loadu_si128(d + 3), _mm_loadu_si128(s + 3));
    _mm_storeu_si128(d, a0);
    _mm_storeu_si128(d + 1, a1);
    _mm_storeu_si128(d + 2, a2);
    _mm_storeu_si128(d + 3, a3);
  }
#endif
  // memcpy allows any alignment of data. With SSE2 a 77-byte payload takes one 64-byte block
  // above, one 8-byte word here and five single bytes below.
  for (; n + 8 <= head; n += 8) {
    uint64_t a, b;
    std::memcpy(&a, data + n, 8);
    std::memcpy(&b, k + n, 8);
    a ^= b;
    std::memcpy(data + n, &a, 8);
  }
  for (; n < head; ++n) data[n] ^= k[n];
  if (length > head) {
    // Works on a copy because every payload must continue from the same position; advancing after_
    // itself would change the next long payload and race between threads.
    Generator rest = after_;
    rest.xorInto(data + head, length - head);
  }
}

}  // namespace swarmelsrv
