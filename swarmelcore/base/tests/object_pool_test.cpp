/*
 * Checks the chunk arithmetic, the order in which records are handed out and the behaviour without
 * system memory.
 */
#include "swarmelcore/base/object_pool.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(ObjectPool, ChunksAreWholeMultiplesOf64KiB) {
  // 40,000 shares the factor 64 with 65,536, so its step is 1,024 records, taken four times to
  // reach the minimum of 4,096.
  struct Case {
    uint64_t requested, object_size, per_chunk;
  } cases[] = {{120, 120, 8192}, {1, 8, 8192}, {24, 24, 8192}, {100, 104, 8192}, {4096, 4096, 4096}, {40000, 40000, 4096}};
  for (const auto& c : cases) {
    object_pool pool(c.requested);
    EXPECT_EQ(pool.object_size(), c.object_size) << c.requested;
    EXPECT_EQ(pool.objects_per_chunk(), c.per_chunk) << c.requested;
    EXPECT_EQ(pool.chunk_bytes() % 65536, 0u) << c.requested;
  }
  EXPECT_EQ(object_pool(120).chunk_bytes(), 983040u);
}

TEST(ObjectPool, BumpsThroughChunksAndReusesFreedRecordsFirst) {
  object_pool pool(120);
  std::set<char*> seen;
  char* last = nullptr;
  // One record more than a chunk holds forces the second chunk.
  for (uint64_t i = 0; i < pool.objects_per_chunk() + 1; ++i) {
    last = static_cast<char*>(pool.allocate());
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(last) % 8, 0u);
    ASSERT_TRUE(seen.insert(last).second);
  }
  EXPECT_EQ(pool.chunk_count(), 2u);
  char* first = *seen.begin();
  pool.free(first);
  pool.free(last);
  // Freed records return in reverse order, ahead of the 8,191 records still unused in the second
  // chunk.
  EXPECT_EQ(pool.allocate(), last);
  EXPECT_EQ(pool.allocate(), first);
  EXPECT_EQ(pool.chunk_count(), 2u);
}

void* no_memory(size_t) { return nullptr; }
// Fails the test if the destructor releases a chunk that was never obtained.
void never_called(void*, size_t) { ADD_FAILURE() << "nothing was allocated"; }

TEST(ObjectPool, NoSystemMemoryGivesNoRecord) {
  object_pool pool(120, system_memory{no_memory, never_called});
  EXPECT_EQ(pool.allocate(), nullptr);
  EXPECT_EQ(pool.chunk_count(), 0u);
}

}  // namespace
