// Semaphore: a counter that waits can join, alone or with events in waitForMultiple.
//
// Contract:
// - Signalled while count() > 0; each satisfied wait takes one unit.
// - The constructor throws std::invalid_argument unless 0 <= initialCount <= maximumCount and
//   maximumCount > 0.
// - release(n) adds n units and hands them to waiters in arrival order. It returns 0 and stores the
//   count before the release in *previousCount (when given); it returns 87 (invalid parameter) for
//   n <= 0 and 298 (too many posts) when the count would pass the maximum, changing nothing.
//
// Thread-safety: all members may be called from any thread concurrently.
#pragma once

#include <cstdint>

#include "platform/waitable.h"

namespace platform {

class Semaphore final : public Waitable {
 public:
  Semaphore(int32_t initialCount, int32_t maximumCount);

  [[nodiscard]] uint32_t release(int32_t n = 1, int32_t* previousCount = nullptr);
  int32_t count() const;
  int32_t maximumCount() const { return max_; }

 protected:
  bool signalledLocked() const override { return count_ > 0; }
  void consumeLocked() override { --count_; }

 private:
  int32_t count_;
  const int32_t max_;
};

}  // namespace platform
