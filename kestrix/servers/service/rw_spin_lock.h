// RwSpinLock: a reader/writer lock that never sleeps, made of one 32-bit word changed only by
// sequentially consistent atomic operations:
//   bits 0-15   the number of shared holders;
//   bits 16-30  the number of writers registered (waiting for or holding exclusive ownership);
//   bit 31      set while a writer holds the lock.
// Writers are preferred: a reader gets in only while no writer is registered, so a waiting
// writer is never starved by a stream of readers. upgrade() turns a shared hold into a writer
// registration in one step (the hold is given up at that moment, so what was read under the
// shared hold must be looked at again when it matters). Two upgraders both get exclusive
// ownership, one after the other.
//
// The waits spin; after about 64 rounds each round yields the processor, so a writer that does
// file or network work while readers wait does not starve them of CPU.
//
// RwSpinGuard holds the lock shared or exclusive for a scope and releases it the matching way
// when it leaves the scope, also when an exception passes.
//
// Thread-safety: any number of threads; a thread must not take the lock it already holds
// (no recursion) and must release the way it holds.
#pragma once

#include <atomic>
#include <cstdint>

namespace kestrix {

class RwSpinLock {
 public:
  static constexpr uint32_t kReaderMask = 0x0000FFFF;
  static constexpr uint32_t kWriterUnit = 0x00010000;
  static constexpr uint32_t kWritersMask = 0x7FFF0000;
  static constexpr uint32_t kWriterHolds = 0x80000000;

  RwSpinLock() = default;
  RwSpinLock(const RwSpinLock&) = delete;
  RwSpinLock& operator=(const RwSpinLock&) = delete;

  void lockShared();
  void unlockShared();
  void lockExclusive();
  // Shared to exclusive: registers as a writer and gives up the shared hold in one step.
  void upgrade();
  void unlockExclusive();

  // The word as it is now (tests and diagnostics).
  uint32_t word() const { return word_.load(); }

 private:
  // After registering: wait until no reader and no other writer holds, then set bit 31.
  void takeWriterBit();

  std::atomic<uint32_t> word_{0};
};

class RwSpinGuard {
 public:
  enum class Mode { None, Shared, Exclusive };

  RwSpinGuard(RwSpinLock& lock, Mode mode);
  ~RwSpinGuard();
  RwSpinGuard(const RwSpinGuard&) = delete;
  RwSpinGuard& operator=(const RwSpinGuard&) = delete;

  // Shared to exclusive (RwSpinLock::upgrade); nothing when already exclusive.
  void upgrade();
  // Releases early; the destructor then does nothing.
  void unlock();
  Mode mode() const { return mode_; }

 private:
  RwSpinLock& lock_;
  Mode mode_;
};

}  // namespace kestrix
