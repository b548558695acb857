/*
 * Works out a current transfer rate from a window of byte counts.
 */
#include "swarmelsrv/service/connection_figures.h"

namespace swarmelsrv {

uint32_t currentRate(const RateWindowView& w, uint64_t now) {
  if (w.lastSampleTime + 10000 <= now) return 0;
  const RateSample* s = w.oldest.time < now ? &w.oldest : w.start.time < now ? &w.start : nullptr;
  if (!s) return 0;
  const uint64_t dt = now - s->time;
  // A counter that went back counts as no bytes instead of wrapping.
  const uint64_t bytes = w.total >= s->total ? w.total - s->total : 0;
  // Adding dt rounds up: 1 byte in 2047 ms gives 3071 / 2048 = 1.
  const unsigned __int128 rate = (static_cast<unsigned __int128>(bytes) * 1024 + dt) / (dt + 1);
  return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
}

}  // namespace swarmelsrv
