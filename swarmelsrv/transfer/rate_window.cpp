/*
 * Derives a byte rate from how far the total has grown since the oldest sample in a ring. oldest_
 * is both the next slot to overwrite and the baseline of the rate, so it must advance with each
 * replacement.
 */
#include "swarmelsrv/transfer/rate_window.h"

namespace swarmelsrv {

void RateWindow::reset(uint64_t startTotal, uint32_t now) {
  total_ = start_ = startTotal;
  last_ = now;
  oldest_ = 0;
  samples_.fill(Sample{startTotal, now});
}

void RateWindow::add(uint64_t bytes, uint32_t now) {
  const Sample& newest = samples_[(oldest_ + kSamples - 1) % kSamples];
  if (last_ - newest.time > sampleMs_) {
    samples_[oldest_] = Sample{total_, last_};
    oldest_ = (oldest_ + 1) % kSamples;
  }
  total_ += bytes;
  last_ = now;
}

uint32_t RateWindow::rate(uint32_t now) const {
  const Sample& oldest = samples_[oldest_];
  const uint64_t dt = static_cast<uint32_t>(now - oldest.time);
  // The + 1 prevents a division by zero when no tick has passed, and 128 bits keep the product
  // with 1024 from overflowing.
  const unsigned __int128 r = (static_cast<unsigned __int128>(total_ - oldest.total) * 1024 + dt) / (dt + 1);
  return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

}  // namespace swarmelsrv
