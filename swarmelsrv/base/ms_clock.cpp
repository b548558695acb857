/*
 * Reads the monotonic system clock in whole milliseconds, dropping fractions, and shares one
 * instance through steadyClock().
 */
#include "swarmelsrv/base/ms_clock.h"

#include <time.h>

namespace swarmelsrv {

uint64_t SteadyMsClock::nowMs() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

const MsClock& steadyClock() {
  static const SteadyMsClock clock;
  return clock;
}

}  // namespace swarmelsrv
