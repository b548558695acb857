// block_pool: data buffers of 4 KiB to 512 KiB in eight power-of-two size classes, split from
// 1 MiB chunks; larger buffers come straight from the system.
//
// Contract:
//  - alloc(size, &size_class) returns a buffer of at least size bytes and its class: the
//    smallest class of 4,096..524,288 that holds size (0 gives 4,096); above 524,288 the class
//    is size rounded up to 4,096 and the buffer is the system's own. nullptr (class untouched,
//    nothing recorded) when the system gives no memory.
//  - An empty class splits a block of the next larger class: the lower half is handed out, the
//    upper half is kept in this class. Halves are never merged; 1 MiB chunks go back to the
//    system only when the pool is destroyed.
//  - free(buffer, size_class) takes back a buffer with the class alloc gave it.
//  - Buffers are aligned to their class (at least 4,096).
//
// Thread-safety: alloc and free may be called from any thread (one short light_lock for the
// classes; system allocations take no lock). The destructor must not race with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "enginecommon/light_lock.h"
#include "swarmelcore/base/system_memory.h"

class block_pool {
 public:
  static constexpr uint32_t kClassCount = 8;
  static constexpr uint32_t kSmallestClass = 4096;
  static constexpr uint32_t kLargestClass = 524288;
  static constexpr uint32_t kChunkSize = 1u << 20;
  static constexpr size_t kInitialEntries = 384;

  explicit block_pool(const system_memory& memory = default_system_memory());
  ~block_pool();
  block_pool(const block_pool&) = delete;
  block_pool& operator=(const block_pool&) = delete;

  void* alloc(uint64_t size, uint32_t* size_class);
  void free(void* buffer, uint32_t size_class);

  // For tests and diagnostics.
  size_t free_blocks(uint32_t size_class) const;
  size_t chunk_count() const;

 private:
  static int class_index(uint32_t size_class);  // 0 = 524,288 ... 7 = 4,096; -1 = none
  void* take(int index);
  void push(int index, void* block);

  system_memory memory_;
  mutable light_lock lock_;
  std::vector<void*> free_[kClassCount];
  std::vector<void*> chunks_;
};
