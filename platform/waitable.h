// Waitable objects and the functions that wait on one or several of them.
//
// Contract:
// - A Waitable is signalled or not; a successful wait "consumes" it in the way its kind defines
//   (an auto-reset event is reset, a semaphore is decremented, a manual-reset event is untouched).
// - waitForMultiple(objects, waitAll = false, t): returns kWaitObject0 + i, i being the lowest index
//   of a signalled object, and consumes that object only; every other object keeps its state.
// - waitForMultiple(objects, waitAll = true, t): returns kWaitObject0 once every object is signalled
//   at the same moment and consumes all of them in one step; while it waits it takes nothing, so an
//   object signalled early stays available to other waiters.
// - Returns kWaitTimeout when timeoutMs elapses first (timeoutMs 0 only tests; kInfinite never ends).
// - Returns kWaitFailed, consuming nothing, for: no objects, more than kMaximumWaitObjects, a null
//   entry, the same object twice in a wait-all, or objects created by different copies of this
//   library (a shared object that links its own copy has its own lock domain).
// - A signal hands the object to the waiters registered on it in arrival order, so an auto-reset
//   event set while threads wait releases exactly one of them and stays reset.
// - Objects must outlive every wait on them: share them with std::shared_ptr, so that a thread that
//   sets an event while another tears down never touches a freed object.
//
// Thread-safety: every member and free function may be called from any thread at any time. All
// objects of one copy of this library share one lock, which is never destroyed (threads left running
// at process exit may still use it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

#include "platform/win_error.h"  // kWaitTimeout, kInfinite

namespace platform {

inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr std::size_t kMaximumWaitObjects = 64;

namespace detail {
struct SyncDomain;
struct WaitBlock;
}  // namespace detail

class Waitable {
 public:
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable();

  // Waits for this object alone; true when it was signalled (and consumed) before the time-out.
  bool wait(uint32_t timeoutMs = kInfinite);

  // Number of threads currently blocked on this object (diagnostics and tests).
  std::size_t waitingThreads() const;

 protected:
  Waitable();

  std::unique_lock<std::mutex> lockDomain() const;
  // The members below require the lock returned by lockDomain().
  virtual bool signalledLocked() const = 0;
  virtual void consumeLocked() = 0;
  // Call after the object became signalled: hands it to the waiters that can now proceed.
  void wakeWaitersLocked();

 private:
  friend uint32_t waitForMultiple(std::span<Waitable* const>, bool, uint32_t);
  friend struct detail::WaitBlock;

  detail::SyncDomain* domain_;
  std::vector<detail::WaitBlock*> waiters_;  // arrival order
};

uint32_t waitForMultiple(std::span<Waitable* const> objects, bool waitAll, uint32_t timeoutMs);

inline uint32_t waitForMultiple(std::initializer_list<Waitable*> objects, bool waitAll,
                                uint32_t timeoutMs) {
  return waitForMultiple(std::span<Waitable* const>(objects.begin(), objects.size()), waitAll,
                         timeoutMs);
}

}  // namespace platform
