// The service's millisecond clock and the wrap-safe tests on its 32-bit tick.
//
// Contract:
//  - MsClock::nowMs() is a monotonic count of milliseconds (64 bits: it never wraps in
//    practice); tick() is its low 32 bits, which wraps every 49.7 days. SteadyMsClock reads
//    CLOCK_MONOTONIC; ManualMsClock stands still until a test sets or advances it.
//  - elapsedMs(now, then) is how long ago `then` was, modulo 2^32: right across a wrap as long
//    as the true distance is below 2^32 ms. olderThan(now, then, age) is elapsedMs > age;
//    never compare two ticks directly, which is wrong across a wrap.
//
// Thread-safety: every member may be called from any thread; ManualMsClock's setters too
// (the value is atomic).
#pragma once

#include <atomic>
#include <cstdint>

namespace swarmelsrv {

class MsClock {
 public:
  virtual ~MsClock() = default;
  virtual uint64_t nowMs() const = 0;
  uint32_t tick() const { return static_cast<uint32_t>(nowMs()); }
};

class SteadyMsClock final : public MsClock {
 public:
  uint64_t nowMs() const override;
};

class ManualMsClock final : public MsClock {
 public:
  explicit ManualMsClock(uint64_t startMs = 0) : now_(startMs) {}
  uint64_t nowMs() const override { return now_.load(std::memory_order_acquire); }
  void set(uint64_t ms) { now_.store(ms, std::memory_order_release); }
  void advance(uint64_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }

 private:
  std::atomic<uint64_t> now_;
};

// The process's real clock.
const MsClock& steadyClock();

constexpr uint32_t elapsedMs(uint32_t now, uint32_t then) { return now - then; }
constexpr bool olderThan(uint32_t now, uint32_t then, uint32_t ageMs) { return elapsedMs(now, then) > ageMs; }

}  // namespace swarmelsrv
