/*
 * Ranks the 256 byte values over a sliding window and derives a 16-byte fingerprint from the
 * ranking. reset must come first: it sorts everything, after which roll moves only the two values
 * a step touches. rank_of_ is the inverse of order_, and swap_ranks keeps the two in step.
 */
#include "swarmelcore/rolling_fingerprint.h"

#include <algorithm>
#include <cstring>

namespace swarmel {

void RollingFingerprint::reset(const uint8_t* data) {
  std::memset(count_, 0, sizeof count_);
  std::memset(last_, 0, sizeof last_);
  for (uint32_t i = 0; i < kWindow; ++i) {
    ++count_[data[i]];
    last_[data[i]] = i;
  }
  start_ = 0;
  distinct_ = 0;
  for (uint32_t v = 0; v < 256; ++v) {
    order_[v] = static_cast<uint8_t>(v);
    distinct_ += count_[v] != 0;
  }
  std::sort(order_, order_ + 256, [this](uint8_t a, uint8_t b) { return before(a, b); });
  for (uint32_t r = 0; r < 256; ++r) rank_of_[order_[r]] = r;
}

void RollingFingerprint::swap_ranks(uint32_t a, uint32_t b) {
  std::swap(order_[a], order_[b]);
  rank_of_[order_[a]] = a;
  rank_of_[order_[b]] = b;
}

void RollingFingerprint::move_up(uint8_t v) {
  for (uint32_t r = rank_of_[v]; r > 0 && before(v, order_[r - 1]); --r) swap_ranks(r, r - 1);
}

// Also stops at a neighbour whose count is 0, whatever before() says of it.
void RollingFingerprint::move_down(uint8_t v) {
  for (uint32_t r = rank_of_[v]; r + 1 < 256 && count_[order_[r + 1]] != 0 && before(order_[r + 1], v); ++r)
    swap_ranks(r, r + 1);
}

void RollingFingerprint::roll(uint8_t out, uint8_t in) {
  // The leaving value is settled before the entering one is counted, since each walk compares
  // neighbours only.
  if (--count_[out] == 0) --distinct_;
  move_down(out);
  if (count_[in]++ == 0) ++distinct_;
  // The first roll after reset stores kWindow and start_ becomes 1, so the new byte sits at offset
  // kWindow - 1.
  last_[in] = start_ + kWindow;
  ++start_;
  move_up(in);
}

void RollingFingerprint::fingerprint(uint8_t out[16]) const {
  const uint32_t kk = k(), half = kk / 2;
  auto put16 = [&](int at, uint64_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const uint8_t top = order_[0], mid = order_[half], low = order_[kk];
  out[0] = top;
  // With one distinct value, order_[1] is absent from the window, so a fixed value different from
  // top stands in.
  out[1] = distinct_ > 1 ? order_[1] : (top == 0 ? 1 : 0);
  put16(2, count_[low]);
  put16(4, count_[mid]);
  put16(6, count_[top]);
  put16(8, last_[mid] - start_);
  put16(10, last_[low] - start_);
  out[12] = mid;
  out[13] = low;
  out[14] = out[15] = 0;
}

}  // namespace swarmel
