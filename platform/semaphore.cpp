/*
 * Keeps a count between zero and a fixed maximum under the lock of the waitable domain, raising it
 * on release and then waking waiters.
 */
#include "platform/semaphore.h"

#include <stdexcept>

#include "platform/win_error.h"

namespace platform {

namespace {
// Not in the shared table yet; keeps the Windows number.
constexpr uint32_t kSemaphoreTooManyPosts = 298;
}  // namespace

Semaphore::Semaphore(int32_t initialCount, int32_t maximumCount)
    : count_(initialCount), max_(maximumCount) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount)
    throw std::invalid_argument("semaphore counts out of range");
}

uint32_t Semaphore::release(int32_t n, int32_t* previousCount) {
  if (n <= 0) return kErrorInvalidParameter;
  auto lock = lockDomain();
  // Compares with the remaining room because count_ + n could overflow: with max_ 2147483647 and
  // count_ 2147483640, the room is 7, so n = 10 is refused.
  if (n > max_ - count_) return kSemaphoreTooManyPosts;
  if (previousCount) *previousCount = count_;
  count_ += n;
  wakeWaitersLocked();
  return 0;
}

int32_t Semaphore::count() const {
  auto lock = lockDomain();
  return count_;
}

}  // namespace platform
