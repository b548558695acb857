// LockedSlot<T>: a process-wide value that one thread sets (a seam, the manager's services, a
// lookup) while others read it. A reader takes a copy under the lock and uses it after the lock is
// released, so a call through it never runs under the slot's lock and a concurrent set never
// tears it. Callers keep the slot in a never-destroyed static: threads abandoned at exit may
// still read it.
//
// Thread-safety: get() and set() are safe from any thread.
#pragma once

#include <mutex>
#include <utility>

namespace kcore {

template <class T>
class LockedSlot {
 public:
  T get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace kcore
