/*
 * Serves buffers from one stack of free blocks per size class, splitting larger blocks on demand.
 * alloc picks the class and calls take under the lock; free pushes the block back on its class's
 * stack. Requests above the largest class bypass both stacks and lock. Chunks are released only by
 * the destructor, so no pooled buffer may be used after it.
 */
#include "swarmelcore/base/block_pool.h"

#include <new>

#include "enginecommon/log_writer.h"

namespace {

// Each index halves the size: index 3 gives 524,288 >> 3 = 65,536.
uint32_t class_size(int index) { return block_pool::kLargestClass >> index; }

// Stacks grow by half again plus one, like every growable list of the engine.
void grow_if_full(std::vector<void*>& v) {
  // A full stack of 384 grows to 384 + 192 + 1 = 577 entries. Reserving first means the push_back
  // that follows cannot throw.
  if (v.size() == v.capacity()) v.reserve(v.capacity() + (v.capacity() + 1) / 2 + 1);
}

}  // namespace

block_pool::block_pool(const system_memory& memory) : memory_(memory) {
  for (auto& stack : free_) stack.reserve(kInitialEntries);
  chunks_.reserve(kInitialEntries);
}

block_pool::~block_pool() {
  for (auto it = chunks_.rbegin(); it != chunks_.rend(); ++it) memory_.release(*it, kChunkSize);
}

// -1 also marks a system buffer: those classes exceed 524,288, so they never match a pool class.
int block_pool::class_index(uint32_t size_class) {
  for (int i = 0; i < static_cast<int>(kClassCount); ++i)
    if (class_size(i) == size_class) return i;
  return -1;
}

void block_pool::push(int index, void* block) {
  try {
    grow_if_full(free_[index]);
    free_[index].push_back(block);
  } catch (const std::bad_alloc&) {
    // The block stays unused inside its chunk until the pool goes; nothing else is lost.
    log_printf(0, "err(14): block pool cannot keep a free block of class %u.\r\n", class_size(index));
  }
}

void* block_pool::take(int index) {
  std::vector<void*>& stack = free_[index];
  if (!stack.empty()) {
    void* block = stack.back();
    stack.pop_back();
    return block;
  }
  void* larger;
  if (index == 0) {
    try {
      // Room for the record is made before the chunk is allocated; otherwise a failing push_back
      // would lose the chunk.
      grow_if_full(chunks_);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    larger = memory_.allocate(kChunkSize);
    if (larger == nullptr) return nullptr;
    chunks_.push_back(larger);
  } else {
    // The recursion climbs until a class has a block or a new chunk is made. Taking 4,096 bytes
    // from an empty pool splits one chunk eight times and leaves one free block in each class.
    larger = take(index - 1);
    if (larger == nullptr) return nullptr;
  }
  push(index, static_cast<char*>(larger) + class_size(index));
  return larger;
}

void* block_pool::alloc(uint64_t size, uint32_t* size_class) {
  if (size > kLargestClass) {
    // For example, 524,289 becomes 528,384, which is 129 times 4,096.
    uint64_t rounded = (size + kSmallestClass - 1) & ~uint64_t{kSmallestClass - 1};
    if (rounded > UINT32_MAX) return nullptr;  // a class must fit its u32
    void* buffer = memory_.allocate(rounded);
    if (buffer != nullptr) *size_class = static_cast<uint32_t>(rounded);
    return buffer;
  }
  // The search starts at the smallest class: 5,000 passes over 4,096 and stops at 8,192, while 0
  // stays at 4,096.
  int index = static_cast<int>(kClassCount) - 1;
  while (index > 0 && size > class_size(index)) --index;
  lock_.acquire();
  void* block = take(index);
  lock_.release();
  if (block != nullptr) *size_class = class_size(index);
  return block;
}

void block_pool::free(void* buffer, uint32_t size_class) {
  if (buffer == nullptr) return;
  int index = class_index(size_class);
  if (index < 0) {
    memory_.release(buffer, size_class);
    return;
  }
  lock_.acquire();
  push(index, buffer);
  lock_.release();
}

size_t block_pool::free_blocks(uint32_t size_class) const {
  int index = class_index(size_class);
  if (index < 0) return 0;
  lock_.acquire();
  size_t n = free_[index].size();
  lock_.release();
  return n;
}

size_t block_pool::chunk_count() const {
  lock_.acquire();
  size_t n = chunks_.size();
  lock_.release();
  return n;
}
