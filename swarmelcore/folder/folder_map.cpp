/*
 * Shares one open folder among all users of the same content id. The first caller inserts an entry
 * and opens it outside the lock, while later ones wait on its event and then raise the count. An
 * open_count of 0 marks an entry still being opened, and the last release removes it.
 */
#include "swarmelcore/folder/folder_map.h"

#include <cstring>
#include <new>

#include "platform/win_error.h"
#include "swarmelcore/base/library_pools.h"

template <class T>
T* folder_map::node_allocator<T>::allocate(size_t n) {
  if (n != 1) throw std::bad_alloc();  // a node-based map never asks for more
  // Made at the first allocation, when the size of the map's own node type is known.
  if (!*pool) *pool = std::make_unique<object_pool>(sizeof(T));
  void* p = (*pool)->allocate();
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<T*>(p);
}

template <class T>
void folder_map::node_allocator<T>::deallocate(T* p, size_t) {
  (*pool)->free(p);
}

folder_map::folder_map() : map_(node_allocator<std::pair<const key, shared_folder>>(&pool_)) {
  // Made first, the buffer pool goes last at unload: folders still open then have their
  // write-behind threads finish, and those write from and return pool buffers.
  (void)library_block_pool();
}

folder_map::~folder_map() { release_all(); }

folder_map::key folder_map::key_of(const uint8_t id[16]) {
  key k;
  std::memcpy(&k.low, id, 8);
  std::memcpy(&k.high, id + 8, 8);
  return k;
}

uint32_t folder_map::acquire(const uint8_t id[16], const std::string& folder, const std::string& state_file,
                             bool writable, shared_folder** out) {
  const key k = key_of(id);
  *out = nullptr;
  lock_.acquire();
  map_type::iterator it;
  bool inserted = false;
  try {
    std::tie(it, inserted) = map_.try_emplace(k);
    // Manual reset, so one set wakes all waiters.
    if (inserted) it->second.open_event = std::make_shared<platform::Event>(platform::EventReset::Manual);
  } catch (const std::bad_alloc&) {
    // Without its event the new entry would be useless to waiters, so it is removed again.
    if (inserted) map_.erase(it);
    lock_.release();
    return platform::kErrorOutOfMemory;
  }
  if (inserted) {
    shared_folder& s = it->second;
    // This copy keeps the event alive when a failed open erases the entry.
    std::shared_ptr<platform::Event> opened = s.open_event;
    // Opening may take long; without the lock, other folders stay reachable.
    lock_.release();
    const uint32_t rc = s.open(id, folder, state_file, writable);
    lock_.acquire();
    if (rc != 0) {
      map_.erase(k);  // waiters hold the event; they find the entry gone
    } else {
      s.open_count = 1;
      *out = &s;
    }
    lock_.release();
    opened->set();
    return rc;
  }
  while (it->second.open_count == 0) {
    std::shared_ptr<platform::Event> opened = it->second.open_event;
    lock_.release();
    if (!opened) return platform::kErrorOpenFailed;
    opened->wait(platform::kInfinite);
    lock_.acquire();
    // The entry may have gone or been replaced while the lock was free, so the old iterator cannot
    // be used.
    it = map_.find(k);
    if (it == map_.end()) {
      lock_.release();
      return platform::kErrorOpenFailed;
    }
  }
  shared_folder& s = it->second;
  if (writable && !s.writable()) {
    lock_.release();
    return platform::kErrorSharingViolation;
  }
  ++s.open_count;
  *out = &s;
  lock_.release();
  return 0;
}

uint32_t folder_map::release(shared_folder* s) {
  lock_.acquire();
  const uint32_t left = --s->open_count;
  if (left == 0) {
    auto it = map_.find(key_of(s->header()));
    // The address is compared too, so that only the entry being released is erased. After a result
    // of 0 the caller's pointer is dead.
    if (it != map_.end() && &it->second == s) map_.erase(it);
  }
  lock_.release();
  return left;
}

uint32_t folder_map::in_use(const uint8_t id[16]) {
  lock_.acquire();
  auto it = map_.find(key_of(id));
  const uint32_t n = it == map_.end() ? 0 : it->second.open_count;
  lock_.release();
  return n;
}

// Closes folders whatever their counts, so pointers handed out earlier become invalid.
void folder_map::release_all() {
  lock_.acquire();
  map_.clear();
  lock_.release();
}

folder_map& library_folder_map() {
  static folder_map map;
  return map;
}
