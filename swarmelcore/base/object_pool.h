// object_pool: fixed-size records handed out from chunks that are whole multiples of 64 KiB,
// with a stack of freed records that are handed out again first.
//
// Contract:
//  - The object size is the requested size rounded up to a multiple of 8 (at least 8).
//  - objects_per_chunk() is the smallest multiple of 65,536 / gcd(object size, 65,536) that is
//    at least 4,096 and makes a chunk of at least 65,536 bytes (120-byte records: 8,192 per
//    chunk, 983,040 bytes).
//  - allocate() returns an 8-aligned record, or nullptr when the system gives no memory (then
//    nothing is recorded). Records are not cleared when they are handed out again.
//  - free(record) takes back a record of this pool. The destructor returns every chunk.
//
// Thread-safety: none; the user serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "swarmelcore/base/system_memory.h"

class object_pool {
 public:
  static constexpr size_t kInitialChunkEntries = 384;

  explicit object_pool(uint64_t object_size, const system_memory& memory = default_system_memory());
  ~object_pool();
  object_pool(const object_pool&) = delete;
  object_pool& operator=(const object_pool&) = delete;

  void* allocate();
  void free(void* object);

  uint64_t object_size() const { return object_size_; }
  uint64_t objects_per_chunk() const { return per_chunk_; }
  uint64_t chunk_bytes() const { return object_size_ * per_chunk_; }
  size_t chunk_count() const { return chunks_.size(); }

 private:
  system_memory memory_;
  std::vector<void*> free_;
  std::vector<void*> chunks_;
  char* bump_ = nullptr;
  char* bump_end_ = nullptr;
  uint64_t object_size_;
  uint64_t per_chunk_;
};
