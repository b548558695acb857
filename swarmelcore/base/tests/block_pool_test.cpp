/*
 * Checks the block pool through the size class reported for a request, the free blocks left in
 * each class and the number of chunks taken. The cases cover rounding, splitting, reuse and a
 * system without memory.
 */
#include "swarmelcore/base/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

TEST(BlockPool, SizeClasses) {
  block_pool pool;
  struct Case {
    uint64_t size;
    uint32_t size_class;
  } cases[] = {{0, 4096},        {1, 4096},        {4096, 4096},     {4097, 8192},       {16385, 32768},
               {65536, 65536},   {262145, 524288}, {524288, 524288}, {524289, 528384},   {1 << 20, 1 << 20}};
  // Each block goes back before the next request, so a single chunk can serve every case up to
  // 524,288 bytes.
  for (const auto& c : cases) {
    uint32_t size_class = 0;
    void* p = pool.alloc(c.size, &size_class);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(size_class, c.size_class) << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % std::min<uint32_t>(size_class, 4096), 0u);
    std::memset(p, 0xAB, c.size);
    pool.free(p, size_class);
  }
  EXPECT_EQ(pool.chunk_count(), 1u) << "buffers above 512 KiB never come from a chunk";
}

TEST(BlockPool, FirstSmallBlockSplitsOneChunkDownThroughEveryClass) {
  block_pool pool;
  uint32_t c1 = 0, c2 = 0;
  auto* first = static_cast<char*>(pool.alloc(4096, &c1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pool.chunk_count(), 1u);
  // Splitting leaves one free half in each class: 4,096 + 8,192 + ... + 524,288 is 1,044,480
  // bytes, and the 4,096 handed out complete a chunk of 1 MiB.
  for (uint32_t size_class = 4096; size_class <= 524288; size_class *= 2)
    EXPECT_EQ(pool.free_blocks(size_class), 1u) << size_class;
  auto* second = static_cast<char*>(pool.alloc(4096, &c2));
  EXPECT_EQ(second, first + 4096) << "the upper half of the same 8 KiB block";
  EXPECT_EQ(pool.free_blocks(4096), 0u);
  // The order matters: first is freed last and so lies on top of the stack when the 100-byte
  // request, rounded up to 4,096, comes.
  pool.free(second, c2);
  pool.free(first, c1);
  uint32_t c3 = 0;
  EXPECT_EQ(pool.alloc(100, &c3), first) << "freed blocks are reused last-in first-out";
}

// Enough blocks to need several chunks and to grow the free stacks past their first size.
TEST(BlockPool, ManyBlocksAreDisjointAndComeBackWithoutNewChunks) {
  block_pool pool;
  std::vector<char*> blocks;
  for (int i = 0; i < 1000; ++i) {
    uint32_t c = 0;
    auto* p = static_cast<char*>(pool.alloc(4096, &c));
    ASSERT_NE(p, nullptr);
    blocks.push_back(p);
  }
  // A 1 MiB chunk holds 256 blocks of 4 KiB, so three give 768 and the fourth is needed.
  EXPECT_EQ(pool.chunk_count(), 4u);
  std::vector<char*> sorted = blocks;
  std::sort(sorted.begin(), sorted.end());
  // In address order only neighbours can overlap first, so one pass is enough.
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i] - sorted[i - 1] < 4096) FAIL() << "overlapping blocks";
  }
  for (char* p : blocks) pool.free(p, 4096);
  // The full count shows that freed neighbours are not merged back into larger blocks.
  EXPECT_EQ(pool.free_blocks(4096), 1000u);  // the other 24 blocks of the chunks wait in larger classes
  for (int i = 0; i < 1000; ++i) {
    uint32_t c = 0;
    ASSERT_NE(pool.alloc(4096, &c), nullptr);
  }
  EXPECT_EQ(pool.chunk_count(), 4u);
}

void* no_memory(size_t) { return nullptr; }
void never_called(void*, size_t) { ADD_FAILURE() << "nothing was allocated"; }

TEST(BlockPool, NoSystemMemoryHandsOutNothingAndRecordsNothing) {
  block_pool pool(system_memory{no_memory, never_called});
  for (uint64_t size : {4096u, 524288u, 524289u}) {
    // 77 is no valid class; finding it unchanged proves that a failed request leaves the output
    // alone.
    uint32_t size_class = 77;
    EXPECT_EQ(pool.alloc(size, &size_class), nullptr) << size;
    EXPECT_EQ(size_class, 77u);
  }
  EXPECT_EQ(pool.chunk_count(), 0u);
  for (uint32_t size_class = 4096; size_class <= 524288; size_class *= 2) EXPECT_EQ(pool.free_blocks(size_class), 0u);
}

}  // namespace
