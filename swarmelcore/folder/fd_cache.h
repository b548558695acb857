// fd_cache: descriptors of a folder's files kept open between range reads or writes, keyed by
// file record index, with a process-wide budget so that folders of thousands of files never run
// the process out of descriptors.
//
// Contract:
//  - find(file) returns the cached descriptor of the file (and marks it recently used), or -1.
//  - keep(file, fd) caches fd. When the process-wide budget is spent, this cache's least
//    recently used descriptor is closed to make room; when it holds none, fd is not kept and
//    keep returns false: the caller closes fd after use.
//  - take(file) removes the file's descriptor from the cache without closing it (-1: none);
//    drop(file) closes it; clear() closes all (also done by the destructor).
//  - open_making_room(open, fd): runs open(fd) (returning 0 or a Win32 code); when the process is
//    out of descriptors (4), closes every descriptor of this cache and runs it once more.
//  - The budget is half the current soft RLIMIT_NOFILE (at least 8); set_budget_for_test
//    fixes it (0: back to the limit).
//
// Thread-safety: one cache is used by one thread at a time; the budget is shared atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>

#include "platform/win_error.h"

class fd_cache {
 public:
  fd_cache() = default;
  ~fd_cache() { clear(); }
  fd_cache(const fd_cache&) = delete;
  fd_cache& operator=(const fd_cache&) = delete;

  int find(uint32_t file);
  bool keep(uint32_t file, int fd);
  int take(uint32_t file);
  void drop(uint32_t file);
  void clear();
  size_t size() const { return index_.size(); }

  template <class Open>
  uint32_t open_making_room(Open&& open, int* fd) {
    uint32_t rc = open(fd);
    if (rc == platform::kErrorTooManyOpenFiles) {
      clear();
      rc = open(fd);
    }
    return rc;
  }

  static void set_budget_for_test(int64_t budget);
  static int64_t descriptors_kept();

 private:
  using entry = std::pair<uint32_t, int>;
  void evict_oldest();

  std::list<entry> order_;  // most recently used first
  std::unordered_map<uint32_t, std::list<entry>::iterator> index_;
};
