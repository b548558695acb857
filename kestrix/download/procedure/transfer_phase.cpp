/*
 * Turns the byte counts of successive polls into a waiting time, a transfer time and a number of
 * bytes, by keeping the starting count, its tick and the tick of the first rise.
 */
#include "kestrix/download/procedure/transfer_phase.h"

namespace kcore {

void TransferPhase::Begin(uint64_t present, uint64_t total, uint64_t tickMs) {
  start_ = present;
  startTick_ = tickMs;
  firstTick_.reset();
  total_ = total;
}

bool TransferPhase::Observe(uint64_t present, uint64_t total, uint64_t tickMs) {
  if (total > 0) total_ = total;
  if (!start_) {
    start_ = present;
    startTick_ = tickMs;
    return false;
  }
  if (firstTick_ || present <= *start_) return false;
  firstTick_ = tickMs;
  return true;
}

TransferPhase::Figures TransferPhase::Finish(uint64_t tickMs) const {
  Figures f;
  const uint64_t from = firstTick_.value_or(startTick_);
  f.sawFirst = firstTick_.has_value();
  f.waitMs = f.sawFirst ? *firstTick_ - startTick_ : 0;
  f.transferMs = tickMs > from ? tickMs - from : 0;
  const uint64_t start = start_.value_or(0);
  // The comparison keeps the unsigned difference from wrapping: a total of 300 with a starting
  // count of 500 gives 0 bytes.
  f.bytes = total_ > start ? total_ - start : 0;
  return f;
}

}  // namespace kcore
