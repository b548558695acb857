#include "platform/completion_port.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "platform/waitable.h"
#include "platform/win_error.h"

namespace platform {

namespace {

// A thread blocked in get(). A post hands its entry straight to the most recent waiter (the one
// whose cache is warmest), so the woken thread never competes for the queue lock to find it gone.
struct Waiter {
  Completion entry;
  bool handed = false;      // under the port lock: removed from the waiter list by post() or close()
  bool gotEntry = false;    // under the port lock
  std::atomic<uint32_t> woken{0};  // 1 once the hand-over is complete; futex word

  // Sleeps until woken or the deadline passes; true when woken.
  bool sleep(const std::chrono::steady_clock::time_point* deadline) {
    for (;;) {
      if (woken.load(std::memory_order_acquire)) return true;
      timespec ts{};
      timespec* tsp = nullptr;
      if (deadline) {
        const auto left = *deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
        tsp = &ts;
      }
      // Relative time-out; EINTR, EAGAIN and spurious wakes just loop.
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&woken), FUTEX_WAIT_PRIVATE, 0u, tsp, nullptr, 0);
    }
  }

  void wake() {
    woken.store(1, std::memory_order_release);
    // The waiter may already have seen the flag and left; a wake on a dead stack slot at worst
    // causes a spurious wake-up, which every sleeper re-checks.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&woken), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
};

}  // namespace

struct CompletionPort::Impl {
  mutable std::mutex mutex;
  std::deque<Completion> queue;
  std::vector<Waiter*> waiters;  // most recent last
  bool closed = false;
};

CompletionPort::CompletionPort() : impl_(std::make_unique<Impl>()) {}

CompletionPort::~CompletionPort() = default;

uint32_t CompletionPort::post(uint32_t bytes, uintptr_t key, void* overlapped) noexcept {
  Waiter* w = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) return kErrorInvalidHandle;
    if (impl_->waiters.empty()) {
      try {
        impl_->queue.push_back(Completion{bytes, key, overlapped});
      } catch (const std::bad_alloc&) {
        return kErrorNotEnoughMemory;
      }
      return kErrorSuccess;
    }
    w = impl_->waiters.back();
    impl_->waiters.pop_back();
    w->entry = Completion{bytes, key, overlapped};
    w->gotEntry = true;
    w->handed = true;
  }
  w->wake();
  return kErrorSuccess;
}

std::optional<Completion> CompletionPort::get(uint32_t timeoutMs) {
  Waiter w;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->queue.empty()) {
      Completion c = impl_->queue.front();
      impl_->queue.pop_front();
      return c;
    }
    if (impl_->closed || timeoutMs == 0) return std::nullopt;
    impl_->waiters.push_back(&w);
  }
  std::chrono::steady_clock::time_point deadline;
  if (timeoutMs != kInfinite) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!w.sleep(timeoutMs == kInfinite ? nullptr : &deadline)) {
    std::unique_lock lock(impl_->mutex);
    if (!w.handed) {
      std::erase(impl_->waiters, &w);
      return std::nullopt;
    }
    // Handed over just as the time-out struck: the entry is ours; wait for the hand-over to end.
    lock.unlock();
    w.sleep(nullptr);
  }
  if (!w.gotEntry) return std::nullopt;
  return w.entry;
}

std::size_t CompletionPort::getMany(Completion* out, std::size_t max, uint32_t timeoutMs) {
  max = std::min(max, kMaxGetMany);
  if (max == 0) return 0;
  // The first entry comes the way get() hands it out (queued or passed straight to this waiter);
  // a direct hand-over happens only while the queue is empty, so the order is kept.
  std::optional<Completion> first = get(timeoutMs);
  if (!first) return 0;
  out[0] = *first;
  std::size_t n = 1;
  std::lock_guard lock(impl_->mutex);
  while (n < max && !impl_->queue.empty()) {
    out[n++] = impl_->queue.front();
    impl_->queue.pop_front();
  }
  return n;
}

void CompletionPort::close() {
  std::vector<Waiter*> waiters;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closed = true;
    waiters.swap(impl_->waiters);
    for (Waiter* w : waiters) w->handed = true;
  }
  for (Waiter* w : waiters) w->wake();
}

bool CompletionPort::closed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closed;
}

std::size_t CompletionPort::pending() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->queue.size();
}

std::size_t CompletionPort::waitingThreads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->waiters.size();
}

}  // namespace platform
