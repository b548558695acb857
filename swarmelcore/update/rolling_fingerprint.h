// The histogram fingerprint of a 32,768-byte window that slides over data one byte at a time,
// kept up to date without rebuilding the histogram: the byte that leaves loses a count, the byte
// that enters gains one and becomes the latest. Only the two top ranks are kept in order as the
// window rolls (they change rarely); the whole ranking is made when a fingerprint is asked for,
// which a scan does only for windows that pass its filter. The last rank (the rarest value) is
// kept too: its last position changes with every byte and makes the filter sharp. fingerprint() equals
// sector_fingerprint over the window's bytes (bytes 0-13; 14-15 are 0).
//
// Contract: reset(data) builds the window data[0..32,768); roll(out_byte, in_byte) moves it one
// byte on. k() is the number of distinct values minus 1; top_pair() is fingerprint bytes 0-1 as
// one number, top_count() the count of the commonest value (fingerprint bytes 6-7) and
// bottom_last() the last position of the rarest (bytes 10-11).
// Thread-safety: one instance per thread.
#pragma once

#include <cstdint>

#include "platform/little_endian.h"

namespace swarmel {

class RollingFingerprint {
 public:
  static constexpr uint32_t kWindow = 32768;

  void reset(const uint8_t* data);
  void roll(uint8_t out, uint8_t in) {
    if (--count_[out] == 0) {
      --distinct_;
      if (out == bottom_) find_bottom();
    } else if (before(bottom_, out)) {
      bottom_ = out;
    }
    if (out == top_ || out == second_) find_top();
    if (count_[in]++ == 0) ++distinct_;
    last_[in] = start_ + kWindow;
    ++start_;
    if (in == bottom_) {
      find_bottom();
    } else if (before(bottom_, in)) {
      bottom_ = in;
    }
    if (in == top_) return;
    if (before(in, top_)) {
      second_ = top_;
      top_ = in;
    } else if (in != second_ && before(in, second_)) {
      second_ = in;
    }
  }
  void fingerprint(uint8_t out[16]) const;
  uint32_t k() const { return distinct_ - 1; }
  uint16_t top_pair() const {
    const uint8_t second = distinct_ > 1 ? second_ : (top_ == 0 ? 1 : 0);
    return static_cast<uint16_t>(top_ | (second << 8));
  }
  uint32_t top_count() const { return count_[top_]; }
  // Last position of the rarest value (fingerprint bytes 10-11): it moves with every byte.
  uint32_t bottom_last() const { return static_cast<uint32_t>(last_[bottom_] - start_); }
  // Whether the fields kept in order (bytes 0-3, 6-7, 10-11 and 13) equal those of the stored
  // fingerprint `fp`: a cheap test before fingerprint().
  bool may_equal(const uint8_t* fp) const {
    auto u16 = [fp](int at) { return uint32_t{platform::loadU16(fp + at)}; };
    return fp[13] == bottom_ && u16(10) == (bottom_last() & 0xFFFF) && u16(2) == (count_[bottom_] & 0xFFFF) &&
           u16(6) == (count_[top_] & 0xFFFF) && u16(0) == top_pair();
  }

 private:
  // Rank order: count larger first, then last position later first.
  bool before(uint8_t a, uint8_t b) const {
    return count_[a] != count_[b] ? count_[a] > count_[b] : last_[a] > last_[b];
  }
  void find_top();
  void find_bottom();

  uint32_t count_[256];
  uint64_t last_[256];  // absolute position of the value's latest byte
  uint32_t distinct_ = 0;
  uint64_t start_ = 0;  // absolute position of the window's first byte
  uint8_t top_ = 0, second_ = 0, bottom_ = 0;
};

}  // namespace swarmel
