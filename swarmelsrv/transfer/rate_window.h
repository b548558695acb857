// RateWindow: the transfer threads' measure of a byte rate over the last minute and a half: a
// cumulative total, its starting value, and a ring of 30 samples {total, time}.
//
// Contract:
//  - reset(startTotal, now): total = startTotal, every sample {startTotal, now}, last = now.
//  - add(bytes, now): when the newest sample is more than sampleMs older than the previous
//    addition, the oldest sample is overwritten with {total before this addition, time of the
//    previous addition} and becomes the newest; then total += bytes and last = now.
//  - rate(now) = ((total - oldest.total) x 1024 + (now - oldest.time)) / (now - oldest.time + 1),
//    about 1.024 x bytes per second, cut to 0xFFFFFFFF. Times are 32-bit ticks; differences are
//    taken modulo 2^32, so the window works across the tick's wrap.
//
// Thread-safety: owned by one thread.
#pragma once

#include <array>
#include <cstdint>

namespace swarmelsrv {

class RateWindow {
 public:
  static constexpr int kSamples = 30;

  explicit RateWindow(uint32_t sampleMs = 3072) : sampleMs_(sampleMs) {}
  void reset(uint64_t startTotal, uint32_t now);
  void add(uint64_t bytes, uint32_t now);
  uint32_t rate(uint32_t now) const;
  uint64_t total() const { return total_; }
  uint64_t startTotal() const { return start_; }

 private:
  struct Sample {
    uint64_t total = 0;
    uint32_t time = 0;
  };
  uint32_t sampleMs_;
  uint64_t total_ = 0;
  uint64_t start_ = 0;
  uint32_t last_ = 0;
  int oldest_ = 0;
  std::array<Sample, kSamples> samples_{};
};

}  // namespace swarmelsrv
