#include "platform/waitable.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace platform {

namespace detail {

struct SyncDomain {
  std::mutex mutex;
};

// One pending wait. Lives on the waiting thread's stack and is registered with each of its objects
// while the thread sleeps; whoever signals an object completes the wait on the waiter's behalf.
struct WaitBlock {
  std::span<Waitable* const> objects;
  bool waitAll = false;
  bool satisfied = false;
  uint32_t result = kWaitTimeout;
  std::condition_variable cv;

  // Consumes and records the result when the wait can complete now.
  bool trySatisfyLocked() {
    if (waitAll) {
      for (Waitable* o : objects) {
        if (!o->signalledLocked()) return false;
      }
      for (Waitable* o : objects) o->consumeLocked();
      result = kWaitObject0;
      return true;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->signalledLocked()) {
        objects[i]->consumeLocked();
        result = kWaitObject0 + static_cast<uint32_t>(i);
        return true;
      }
    }
    return false;
  }
};

namespace {
// Never destroyed: threads abandoned at shutdown may still wait or signal after static destructors.
SyncDomain& processDomain() {
  static SyncDomain* domain = new SyncDomain;
  return *domain;
}
}  // namespace

}  // namespace detail

Waitable::Waitable() : domain_(&detail::processDomain()) {}

Waitable::~Waitable() = default;

std::unique_lock<std::mutex> Waitable::lockDomain() const {
  return std::unique_lock<std::mutex>(domain_->mutex);
}

std::size_t Waitable::waitingThreads() const {
  auto lock = lockDomain();
  std::size_t n = 0;
  for (std::size_t i = 0; i < waiters_.size(); ++i) {
    // A wait-any that lists this object twice is registered twice but is one thread.
    const auto first = waiters_.begin() + static_cast<std::ptrdiff_t>(i);
    if (!waiters_[i]->satisfied && std::find(waiters_.begin(), first, waiters_[i]) == first) ++n;
  }
  return n;
}

void Waitable::wakeWaitersLocked() {
  for (detail::WaitBlock* w : waiters_) {
    if (!signalledLocked()) break;
    if (w->satisfied) continue;
    if (w->trySatisfyLocked()) {
      w->satisfied = true;
      // Notify under the lock: once the lock is released the waiter may return and free the block.
      w->cv.notify_one();
    }
  }
}

bool Waitable::wait(uint32_t timeoutMs) {
  Waitable* self = this;
  return waitForMultiple(std::span<Waitable* const>(&self, 1), false, timeoutMs) == kWaitObject0;
}

uint32_t waitForMultiple(std::span<Waitable* const> objects, bool waitAll, uint32_t timeoutMs) {
  if (objects.empty() || objects.size() > kMaximumWaitObjects) return kWaitFailed;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i] == nullptr || objects[i]->domain_ != objects[0]->domain_) return kWaitFailed;
    if (waitAll && std::find(objects.begin(), objects.begin() + i, objects[i]) != objects.begin() + i)
      return kWaitFailed;
  }

  std::unique_lock<std::mutex> lock(objects[0]->domain_->mutex);
  detail::WaitBlock block;
  block.objects = objects;
  block.waitAll = waitAll;
  if (block.trySatisfyLocked()) return block.result;
  if (timeoutMs == 0) return kWaitTimeout;

  for (Waitable* o : objects) o->waiters_.push_back(&block);
  if (timeoutMs == kInfinite) {
    block.cv.wait(lock, [&] { return block.satisfied; });
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    block.cv.wait_until(lock, deadline, [&] { return block.satisfied; });
  }
  for (Waitable* o : objects) std::erase(o->waiters_, &block);
  return block.satisfied ? block.result : kWaitTimeout;
}

}  // namespace platform
