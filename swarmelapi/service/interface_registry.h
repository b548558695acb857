// The interface registry: the interface objects of the process, one per owner thread, in an
// array sorted by owner thread id (u64) and searched by halves, under one light_lock.
//
// Contract:
//  - Created with capacity 12. insert() on a full array grows it to (count + 1) + (count + 1) / 2
//    (12 -> 19 -> 29 ...) first; a failed growth throws std::bad_alloc and changes nothing.
//  - find(owner): the registered object of that owner thread, or null.
//  - insert(object): places it at its owner's sorted place; the owner must not be registered.
//  - remove(owner): takes the owner's object out and returns it (null when none); the caller
//    destroys it after the call, outside the lock.
//  - The destructor frees the array, never the objects in it.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstdint>

#include "enginecommon/light_lock.h"

namespace swarmelapi {

class corvane_class;

class InterfaceRegistry {
 public:
  static constexpr uint32_t kInitialCapacity = 12;

  InterfaceRegistry();
  ~InterfaceRegistry();
  InterfaceRegistry(const InterfaceRegistry&) = delete;
  InterfaceRegistry& operator=(const InterfaceRegistry&) = delete;

  corvane_class* find(uint64_t owner);
  void insert(corvane_class* object);
  corvane_class* remove(uint64_t owner);
  uint32_t count();
  uint32_t capacity();

 private:
  // The first index whose owner is not below owner (count_ when none); under the lock.
  uint32_t lowerBound(uint64_t owner) const;

  light_lock lock_;
  corvane_class** items_;
  uint32_t count_ = 0;
  uint32_t capacity_ = kInitialCapacity;
};

}  // namespace swarmelapi
