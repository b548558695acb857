/*
 * Keeps the process's interface objects in a raw array ordered by owner thread, so that finding,
 * inserting and removing share one binary search. Those three take the lock before calling
 * lowerBound, which does not lock by itself. Shifts and growth move only pointers; the objects
 * stay where they are.
 */
#include "swarmelapi/service/interface_registry.h"

#include <cstring>
#include <mutex>
#include <new>

#include "swarmelapi/service/corvane_class.h"

namespace swarmelapi {

InterfaceRegistry::InterfaceRegistry() : items_(new corvane_class*[kInitialCapacity]) {}

InterfaceRegistry::~InterfaceRegistry() { delete[] items_; }

uint32_t InterfaceRegistry::lowerBound(uint64_t owner) const {
  uint32_t lo = 0, hi = count_;
  // With owners 5, 9 and 14, a search for 9 tries index 1, then 0, and ends at 1; a search for 20
  // ends at 3, one past the last entry.
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (items_[mid]->owner_thread() < owner)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

corvane_class* InterfaceRegistry::find(uint64_t owner) {
  std::lock_guard g(lock_);
  const uint32_t i = lowerBound(owner);
  // The bound is tested first, since lowerBound may return count_, where no valid entry lies.
  return i < count_ && items_[i]->owner_thread() == owner ? items_[i] : nullptr;
}

void InterfaceRegistry::insert(corvane_class* object) {
  std::lock_guard g(lock_);
  if (count_ == capacity_) {
    const uint32_t grown = (count_ + 1) + (count_ + 1) / 2;
    corvane_class** bigger = new corvane_class*[grown];  // std::bad_alloc leaves the array as it was
    std::memcpy(bigger, items_, sizeof(corvane_class*) * count_);
    delete[] items_;
    items_ = bigger;
    capacity_ = grown;
  }
  const uint32_t i = lowerBound(object->owner_thread());
  // The ranges overlap, hence memmove; the growth above guarantees the extra slot.
  std::memmove(items_ + i + 1, items_ + i, sizeof(corvane_class*) * (count_ - i));
  items_[i] = object;
  ++count_;
}

corvane_class* InterfaceRegistry::remove(uint64_t owner) {
  std::lock_guard g(lock_);
  const uint32_t i = lowerBound(owner);
  if (i == count_ || items_[i]->owner_thread() != owner) return nullptr;
  corvane_class* object = items_[i];
  std::memmove(items_ + i, items_ + i + 1, sizeof(corvane_class*) * (count_ - i - 1));
  --count_;
  return object;
}

uint32_t InterfaceRegistry::count() {
  std::lock_guard g(lock_);
  return count_;
}

uint32_t InterfaceRegistry::capacity() {
  std::lock_guard g(lock_);
  return capacity_;
}

}  // namespace swarmelapi
