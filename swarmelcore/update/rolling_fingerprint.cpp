/*
 * Builds the window state from scratch and turns it into a fingerprint, while roll() in the header
 * moves it along. reset() must run first, as the count and position arrays have no initial values.
 * The find functions rescan all 256 values, so roll() calls them just when a kept rank may have
 * been lost.
 */
#include "swarmelcore/update/rolling_fingerprint.h"

#include <algorithm>
#include <cstring>

#include "swarmelcore/image/fingerprint_layout.h"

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
  for (uint32_t v = 0; v < 256; ++v) distinct_ += count_[v] != 0;
  find_top();
  find_bottom();
}

// Present values never share a last position, so before() leaves no ties and the result is unique.
void RollingFingerprint::find_bottom() {
  uint32_t b = 256;
  for (uint32_t v = 0; v < 256; ++v)
    if (count_[v] != 0 && (b == 256 || before(static_cast<uint8_t>(b), static_cast<uint8_t>(v)))) b = v;
  bottom_ = static_cast<uint8_t>(b);
}

void RollingFingerprint::find_top() {
  uint32_t a = 256, b = 256;  // no value yet
  for (uint32_t v = 0; v < 256; ++v) {
    if (count_[v] == 0) continue;
    const auto x = static_cast<uint8_t>(v);
    if (a == 256 || before(x, static_cast<uint8_t>(a))) {
      // The old leader drops to second; for the first value found that is still 256, meaning none.
      b = a;
      a = v;
    } else if (b == 256 || before(x, static_cast<uint8_t>(b))) {
      b = v;
    }
  }
  top_ = static_cast<uint8_t>(a);
  // With one value present the second is never read; any absent value keeps roll() simple.
  second_ = static_cast<uint8_t>(b == 256 ? (a == 0 ? 1 : 0) : b);
}

void RollingFingerprint::fingerprint(uint8_t out[16]) const {
  uint8_t ranked[256];
  uint32_t n = 0;
  for (uint32_t v = 0; v < 256; ++v)
    if (count_[v] != 0) ranked[n++] = static_cast<uint8_t>(v);
  std::sort(ranked, ranked + n, [this](uint8_t a, uint8_t b) { return before(a, b); });
  // With 5 distinct values kk is 4 and half is 2, so ranks 0, 2 and 4 are used.
  const uint32_t kk = k(), half = kk / 2;
  const uint8_t top = ranked[0], mid = ranked[half], low = ranked[kk];
  const uint8_t second = n > 1 ? ranked[1] : (top == 0 ? 1 : 0);
  store_fingerprint({top, second, mid, low, count_[low], count_[mid], count_[top],
                     static_cast<uint32_t>(last_[mid] - start_), static_cast<uint32_t>(last_[low] - start_)},
                    out);
}

}  // namespace swarmel
