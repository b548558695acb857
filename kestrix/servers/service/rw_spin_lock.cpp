#include "kestrix/servers/service/rw_spin_lock.h"

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kestrix {

namespace {

class SpinWait {
 public:
  void pause() {
    if (++rounds_ < kPauseRounds) {
#if defined(__x86_64__) || defined(__i386__)
      _mm_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
    } else {
      std::this_thread::yield();
    }
  }

 private:
  static constexpr int kPauseRounds = 64;
  int rounds_ = 0;
};

}  // namespace

void RwSpinLock::lockShared() {
  for (SpinWait wait;; wait.pause()) {
    // Expecting the word to be only its reader count makes the exchange fail while any writer
    // is registered or holds.
    uint32_t expected = word_.load() & kReaderMask;
    if (word_.compare_exchange_weak(expected, expected + 1)) return;
  }
}

void RwSpinLock::unlockShared() { word_.fetch_sub(1); }

void RwSpinLock::lockExclusive() {
  word_.fetch_add(kWriterUnit);
  takeWriterBit();
}

void RwSpinLock::upgrade() {
  // +0x10000 registers, -1 drops the shared hold.
  word_.fetch_add(kWriterUnit - 1);
  takeWriterBit();
}

void RwSpinLock::takeWriterBit() {
  for (SpinWait wait;; wait.pause()) {
    uint32_t expected = word_.load() & kWritersMask;
    if (word_.compare_exchange_weak(expected, expected | kWriterHolds)) return;
  }
}

void RwSpinLock::unlockExclusive() {
  // Adding 0x80000000 - 0x10000: the carry clears bit 31, and one writer leaves.
  word_.fetch_add(kWriterHolds - kWriterUnit);
}

RwSpinGuard::RwSpinGuard(RwSpinLock& lock, Mode mode) : lock_(lock), mode_(mode) {
  if (mode_ == Mode::Shared) lock_.lockShared();
  else if (mode_ == Mode::Exclusive) lock_.lockExclusive();
}

RwSpinGuard::~RwSpinGuard() { unlock(); }

void RwSpinGuard::upgrade() {
  if (mode_ == Mode::Shared) {
    lock_.upgrade();
    mode_ = Mode::Exclusive;
  } else if (mode_ == Mode::None) {
    lock_.lockExclusive();
    mode_ = Mode::Exclusive;
  }
}

void RwSpinGuard::unlock() {
  if (mode_ == Mode::Shared) lock_.unlockShared();
  else if (mode_ == Mode::Exclusive) lock_.unlockExclusive();
  mode_ = Mode::None;
}

}  // namespace kestrix
