/*
 * Continues a CRC-32C register through one of two routines held behind a function pointer: a
 * byte-at-a-time table walk, or the SSE4.2 instruction run over three streams. Both draw on one
 * set of tables built on first use, the walk for its byte steps and the streams for their joins.
 * Because the routines agree, a register begun in one can be continued in the other.
 */
#include "enginecommon/crc32c.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

constexpr uint32_t kPoly = 0x82F63B78u;

// The hardware path runs three independent streams over blocks of kLong (or kShort) bytes
// and joins them by shifting the earlier registers over the later blocks' lengths, which hides
// the instruction's latency.
constexpr size_t kLong = 8192;
constexpr size_t kShort = 256;

using shift_table = uint32_t[4][256];

struct crc_tables {
  uint32_t bytes[256];
  shift_table long_shift;
  shift_table short_shift;
};

uint32_t table_step(const uint32_t* table, uint32_t crc, const unsigned char* p, size_t len) {
  while (len--) crc = (crc >> 8) ^ table[(crc ^ *p++) & 0xFF];
  return crc;
}

// Register after feeding len zero bytes is linear in the starting register: tabulate it one
// byte of the register at a time from the images of the 32 single-bit registers.
void build_shift(const uint32_t* bytes, shift_table& out, size_t len) {
  uint32_t basis[32];
  for (int bit = 0; bit < 32; ++bit) {
    uint32_t crc = 1u << bit;
    for (size_t i = 0; i < len; ++i) crc = (crc >> 8) ^ bytes[crc & 0xFF];
    basis[bit] = crc;
  }
  for (int k = 0; k < 4; ++k) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t v = 0;
      // Entry [k][n] is the image of n placed in byte k: for k = 1 and n = 5, bits 0 and 2 are
      // set, so it is basis[8] ^ basis[10].
      for (int bit = 0; bit < 8; ++bit)
        if (n & (1u << bit)) v ^= basis[8 * k + bit];
      out[k][n] = v;
    }
  }
}

const crc_tables& tables() {
  // Built once under the language's guard for local statics and never freed, so a checksum taken
  // while other statics are being destroyed still finds the tables.
  static const crc_tables* t = [] {
    auto* tb = new crc_tables;
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
      tb->bytes[n] = c;
    }
    build_shift(tb->bytes, tb->long_shift, kLong);
    build_shift(tb->bytes, tb->short_shift, kShort);
    return tb;
  }();
  return *t;
}

inline uint32_t shift(const shift_table& t, uint32_t crc) {
  return t[0][crc & 0xFF] ^ t[1][(crc >> 8) & 0xFF] ^ t[2][(crc >> 16) & 0xFF] ^ t[3][crc >> 24];
}

#if defined(__x86_64__)
// Needs a CPU with SSE4.2: the target attribute enables the instructions for this function alone
// and checks nothing at run time.
__attribute__((target("sse4.2"))) uint32_t hardware_crc(uint32_t crc, const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (len > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    crc = _mm_crc32_u8(crc, *p++);
    --len;
  }
  const crc_tables& t = tables();
  uint64_t c0 = crc;
  for (size_t block : {kLong, kShort}) {
    const shift_table& sh = block == kLong ? t.long_shift : t.short_shift;
    // An aligned buffer of 30000 bytes takes one long round (24576), seven short ones (5376) and
    // six single words (48), leaving no tail.
    while (len >= 3 * block) {
      uint64_t c1 = 0, c2 = 0;
      const unsigned char* end = p + block;
      do {
        uint64_t w0, w1, w2;
        std::memcpy(&w0, p, 8);
        std::memcpy(&w1, p + block, 8);
        std::memcpy(&w2, p + 2 * block, 8);
        c0 = _mm_crc32_u64(c0, w0);
        c1 = _mm_crc32_u64(c1, w1);
        c2 = _mm_crc32_u64(c2, w2);
        p += 8;
      } while (p < end);
      // c1 and c2 started from zero, so each holds its own block's contribution. Moving c0 over
      // one block's length and XORing in the next register gives what a single pass would have
      // reached; two such joins cover the three blocks.
      c0 = shift(sh, static_cast<uint32_t>(c0)) ^ c1;
      c0 = shift(sh, static_cast<uint32_t>(c0)) ^ c2;
      p += 2 * block;
      len -= 3 * block;
    }
  }
  while (len >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    c0 = _mm_crc32_u64(c0, w);
    p += 8;
    len -= 8;
  }
  crc = static_cast<uint32_t>(c0);
  while (len--) crc = _mm_crc32_u8(crc, *p++);
  return crc;
}

bool probe_hardware() { return __builtin_cpu_supports("sse4.2"); }
#else
uint32_t hardware_crc(uint32_t crc, const void* data, size_t len) { return crc32c_table(crc, data, len); }
bool probe_hardware() { return false; }
#endif

using crc_fn = uint32_t (*)(uint32_t, const void*, size_t);

struct dispatch {
  // Must stay declared before fn, whose initialiser reads it.
  bool hardware = probe_hardware();
  std::atomic<crc_fn> fn{hardware ? hardware_crc : crc32c_table};
};

dispatch& chosen() {
  static dispatch d;
  return d;
}

// Choose at load so that the first caller pays nothing.
[[maybe_unused]] const bool kChosenAtLoad = (chosen(), true);

}  // namespace

uint32_t crc32c(uint32_t crc, const void* data, size_t len) {
  return chosen().fn.load(std::memory_order_relaxed)(crc, data, len);
}

uint32_t crc32c_table(uint32_t crc, const void* data, size_t len) {
  return table_step(tables().bytes, crc, static_cast<const unsigned char*>(data), len);
}

uint32_t crc32c_hardware(uint32_t crc, const void* data, size_t len) { return hardware_crc(crc, data, len); }

bool crc32c_hardware_available() { return chosen().hardware; }

void crc32c_force_table_for_testing(bool force) {
  dispatch& d = chosen();
  // Relaxed order is enough: the pointer publishes no other data, and a thread that still sees the
  // old one computes the same register.
  d.fn.store(force || !d.hardware ? crc32c_table : hardware_crc, std::memory_order_relaxed);
}
