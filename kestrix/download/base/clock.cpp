/*
 * Keeps the process-wide clock in one atomic pointer, where null stands for the system clock.
 * Readers load it on each call, so a newly installed clock takes effect at once.
 */
#include "kestrix/download/base/clock.h"

#include <atomic>
#include <chrono>

namespace kcore {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t Now() override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  // Taken from the steady clock, so setting the system time does not disturb measured spans.
  uint64_t TickMs() override {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  }
};

// Never destroyed: threads left running at exit may still read the time.
SystemClock* systemClock() {
  static SystemClock* clock = new SystemClock;
  return clock;
}

std::atomic<Clock*> gClock{nullptr};

}  // namespace

Clock& CurrentClock() {
  Clock* c = gClock.load(std::memory_order_acquire);
  return c ? *c : *systemClock();
}

Clock* SetClock(Clock* clock) {
  Clock* previous = gClock.exchange(clock, std::memory_order_acq_rel);
  // Never null, so a caller can hand the result straight back to SetClock to restore.
  return previous ? previous : systemClock();
}

}  // namespace kcore
