// The clock of the download task manager: wall time in seconds since 1970 (what the tasks store
// and compare: slot ages, error-set expiry, zero-speed spans) and a steady tick in milliseconds
// (phase lengths, speed windows). One process-wide seam, so tests run minutes of task time in
// no time.
//
// Contract:
//  - CurrentClock() is the system clock until SetClock installs another; SetClock(nullptr)
//    brings the system clock back. The installed clock must outlive every reader: tests install
//    theirs before they start threads and take it out after those threads ended.
//  - ManualClock starts at the given wall time and tick 0 and moves only when told.
//
// Thread-safety: CurrentClock and SetClock may be called from any thread; the clocks themselves
// are safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>

namespace kcore {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t Now() = 0;      // seconds since 1970
  virtual uint64_t TickMs() = 0;  // steady milliseconds
};

Clock& CurrentClock();
// Returns the clock that was installed before (the system clock's address when none was).
Clock* SetClock(Clock* clock);

inline int64_t NowSeconds() { return CurrentClock().Now(); }
inline uint64_t TickMs() { return CurrentClock().TickMs(); }

class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t now = 1700000000) : base_(now) {}
  int64_t Now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return base_ + int64_t(tick_ / 1000);
  }
  uint64_t TickMs() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return tick_;
  }
  // Moves both the tick and the wall time.
  void AdvanceMs(uint64_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    tick_ += ms;
  }
  void AdvanceSeconds(int64_t s) { AdvanceMs(uint64_t(s) * 1000); }
  // Sets the wall time; the tick goes on from where it is.
  void SetNow(int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    base_ = now - int64_t(tick_ / 1000);
  }

 private:
  std::mutex mutex_;
  int64_t base_;
  uint64_t tick_ = 0;
};

// Installs a clock for the lifetime of the object (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) : previous_(SetClock(&clock)) {}
  ~ScopedClock() { SetClock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace kcore
