#include "platform/completion_port.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

#include "platform/waitable.h"
#include "platform/win_error.h"

namespace platform {

struct CompletionPort::Impl {
  mutable std::mutex mutex;
  std::condition_variable ready;
  std::deque<Completion> queue;
  std::size_t waiting = 0;  // threads blocked in get(); posts skip the wake-up when there are none
  bool closed = false;
};

CompletionPort::CompletionPort() : impl_(std::make_unique<Impl>()) {}

CompletionPort::~CompletionPort() = default;

uint32_t CompletionPort::post(uint32_t bytes, uintptr_t key, void* overlapped) noexcept {
  bool wake;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) return kErrorInvalidHandle;
    try {
      impl_->queue.push_back(Completion{bytes, key, overlapped});
    } catch (const std::bad_alloc&) {
      return kErrorNotEnoughMemory;
    }
    wake = impl_->waiting > 0;
  }
  if (wake) impl_->ready.notify_one();
  return kErrorSuccess;
}

std::optional<Completion> CompletionPort::get(uint32_t timeoutMs) {
  std::unique_lock lock(impl_->mutex);
  auto available = [&] { return !impl_->queue.empty() || impl_->closed; };
  if (!available() && timeoutMs != 0) {
    ++impl_->waiting;
    if (timeoutMs == kInfinite) {
      impl_->ready.wait(lock, available);
    } else {
      impl_->ready.wait_until(
          lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), available);
    }
    --impl_->waiting;
  }
  if (impl_->queue.empty()) return std::nullopt;
  Completion c = impl_->queue.front();
  impl_->queue.pop_front();
  return c;
}

void CompletionPort::close() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closed = true;
  }
  impl_->ready.notify_all();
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
  return impl_->waiting;
}

}  // namespace platform
