// folder_map: the process's open folders, one shared_folder per ContentId, ordered by the id's
// two halves read as little-endian u64 (bytes 8-15 first, then bytes 0-7). Its nodes come from
// an object_pool and one light_lock guards it; the lock is never held while files are opened.
//
// Contract:
//  - acquire(id, folder, state_file, writable, out): the shared state of id with its open count
//    raised. The first opener opens it (see shared_folder::open); openers arriving meanwhile
//    wait for that open and get 110 when it failed. A writable request on a folder open
//    read-only is refused with 32. Returns 0, or the error (the entry is then gone).
//  - release(s): lowers the count; at 0 the entry is closed and removed. Returns the count left.
//  - in_use(id): the open count of id, 0 when not open.
//  - release_all(): closes and removes every entry (library shutdown); the IFolders still on
//    them are told first (see shared_folder_user) and can afterwards only be closed.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "enginecommon/light_lock.h"
#include "swarmelcore/base/object_pool.h"
#include "swarmelcore/folder/shared_folder.h"

class folder_map {
 public:
  folder_map();
  ~folder_map();
  folder_map(const folder_map&) = delete;
  folder_map& operator=(const folder_map&) = delete;

  uint32_t acquire(const uint8_t id[16], const std::string& folder, const std::string& state_file, bool writable,
                   shared_folder** out);
  uint32_t release(shared_folder* s);
  uint32_t in_use(const uint8_t id[16]);
  void release_all();

 private:
  struct key {
    uint64_t low, high;
    bool operator<(const key& o) const { return high != o.high ? high < o.high : low < o.low; }
  };
  static key key_of(const uint8_t id[16]);

  // Hands the map's nodes out of one object_pool, made on first use for the node size.
  template <class T>
  struct node_allocator {
    using value_type = T;
    std::unique_ptr<object_pool>* pool;
    explicit node_allocator(std::unique_ptr<object_pool>* p) : pool(p) {}
    template <class U>
    node_allocator(const node_allocator<U>& o) : pool(o.pool) {}
    T* allocate(size_t n);
    void deallocate(T* p, size_t n);
    template <class U>
    bool operator==(const node_allocator<U>& o) const { return pool == o.pool; }
  };
  using map_type = std::map<key, shared_folder, std::less<key>, node_allocator<std::pair<const key, shared_folder>>>;

  light_lock lock_;
  std::unique_ptr<object_pool> pool_;
  map_type map_;
};

folder_map& library_folder_map();
