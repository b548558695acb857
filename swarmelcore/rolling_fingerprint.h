// The histogram fingerprint of a 32,768-byte window that slides over data one byte at a time,
// kept up to date without rebuilding the histogram: the byte that leaves loses a count, the byte
// that enters gains one and becomes the latest, and each moves to its new rank. The result at
// every position equals sector_fingerprint over the window's bytes (bytes 0-13; 14-15 are 0).
//
// Contract: reset(data) builds the window data[0..32,768); roll(out_byte, in_byte) moves it one
// byte on. k() is the number of distinct values minus 1.
// Thread-safety: one instance per thread.
#pragma once

#include <cstdint>

namespace swarmel {

class RollingFingerprint {
 public:
  static constexpr uint32_t kWindow = 32768;

  void reset(const uint8_t* data);
  void roll(uint8_t out, uint8_t in);
  void fingerprint(uint8_t out[16]) const;
  uint32_t k() const { return distinct_ - 1; }
  // Fingerprint bytes 0 and 1 (the two commonest values) as one number, for a quick filter.
  uint16_t top_pair() const {
    const uint8_t second = distinct_ > 1 ? order_[1] : (order_[0] == 0 ? 1 : 0);
    return static_cast<uint16_t>(order_[0] | (second << 8));
  }

 private:
  // Rank order: count larger first, then last position later first; absent values behind.
  bool before(uint8_t a, uint8_t b) const {
    return count_[a] != count_[b] ? count_[a] > count_[b] : last_[a] > last_[b];
  }
  void move_up(uint8_t v);
  void move_down(uint8_t v);
  void swap_ranks(uint32_t a, uint32_t b);

  uint32_t count_[256];
  uint64_t last_[256];     // absolute position of the value's latest byte
  uint8_t order_[256];     // values by rank
  uint32_t rank_of_[256];
  uint32_t distinct_ = 0;
  uint64_t start_ = 0;     // absolute position of the window's first byte
};

}  // namespace swarmel
