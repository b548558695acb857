/*
 * Serves a record from the free stack first, then from the unused tail of the newest chunk, and
 * takes a new chunk only when both are used up. Chunks go back to the system only in the
 * destructor.
 */
#include "swarmelcore/base/object_pool.h"

#include <new>
#include <numeric>

#include "enginecommon/log_writer.h"

namespace {

constexpr uint64_t kUnit = 65536;
constexpr uint64_t kMinObjects = 4096;

void grow_if_full(std::vector<void*>& v) {
  if (v.size() == v.capacity()) v.reserve(v.capacity() + (v.capacity() + 1) / 2 + 1);
}

}  // namespace

object_pool::object_pool(uint64_t object_size, const system_memory& memory) : memory_(memory) {
  object_size_ = object_size == 0 ? 8 : (object_size + 7) & ~uint64_t{7};
  // The smallest record count that fills whole 64 KiB units: 120 shares the factor 8 with 65,536,
  // so the step is 8,192 records.
  uint64_t step = kUnit / std::gcd(object_size_, kUnit);
  per_chunk_ = step;
  while (per_chunk_ < kMinObjects || per_chunk_ * object_size_ < kUnit) per_chunk_ += step;
  free_.reserve(3 * per_chunk_);
  chunks_.reserve(kInitialChunkEntries);
}

object_pool::~object_pool() {
  for (auto it = chunks_.rbegin(); it != chunks_.rend(); ++it) memory_.release(*it, chunk_bytes());
}

void* object_pool::allocate() {
  if (!free_.empty()) {
    void* object = free_.back();
    free_.pop_back();
    return object;
  }
  if (bump_ < bump_end_) {
    void* object = bump_;
    bump_ += object_size_;
    return object;
  }
  // Room for the pointer is made before the chunk is taken, so the push_back below cannot throw
  // and leak it.
  try {
    grow_if_full(chunks_);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  auto* chunk = static_cast<char*>(memory_.allocate(chunk_bytes()));
  if (chunk == nullptr) return nullptr;
  chunks_.push_back(chunk);
  bump_ = chunk + object_size_;
  bump_end_ = chunk + chunk_bytes();
  return chunk;
}

void object_pool::free(void* object) {
  if (object == nullptr) return;
  try {
    grow_if_full(free_);
    free_.push_back(object);
  } catch (const std::bad_alloc&) {
    // The record stays unused inside its chunk until the pool goes.
    log_printf(0, "err(14): object pool cannot keep a free record of %llu bytes.\r\n",
               static_cast<unsigned long long>(object_size_));
  }
}
