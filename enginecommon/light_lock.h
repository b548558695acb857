// light_lock: a counter of takers with a binary semaphore for hand-over.
//
// Contract:
//  - acquire() takes the lock, waiting without time-out while another taker holds it.
//  - release() gives it up; when others wait, exactly one of them gets it. Any thread may
//    release, not only the one that acquired (ownership is not tracked), so a lock taken on
//    one thread can be handed over and released on another.
//  - Not re-entrant: acquiring twice on one thread without a release in between deadlocks.
//  - lock()/unlock() make it usable with std::lock_guard and std::unique_lock.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

class light_lock {
 public:
  light_lock() { ::sem_init(&wake_, 0, 0); }
  ~light_lock() { ::sem_destroy(&wake_); }
  light_lock(const light_lock&) = delete;
  light_lock& operator=(const light_lock&) = delete;

  void acquire() {
    if (waiters_.fetch_add(1, std::memory_order_acq_rel) != 0)
      while (::sem_wait(&wake_) != 0 && errno == EINTR) {
      }
  }
  void release() {
    if (waiters_.fetch_sub(1, std::memory_order_acq_rel) != 1) ::sem_post(&wake_);
  }
  void lock() { acquire(); }
  void unlock() { release(); }

 private:
  std::atomic<int64_t> waiters_{0};
  // A signal given before its taker waits stays here until the taker arrives; at most one
  // signal is ever pending, because only the holder releases and the holder is not yet known
  // while a signal is pending. A POSIX semaphore, not std::binary_semaphore: the latter's
  // acquire in GCC 12's library can sleep on a stale value and miss a release that lands
  // while it spins, which left a waiter asleep on a free lock.
  sem_t wake_;
};
