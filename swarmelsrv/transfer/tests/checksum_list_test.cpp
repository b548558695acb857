/*
 * Tests the checksum list from its building through its validation to the table that schedules
 * chunk requests. Synthetic containers go through buildChecksumList or the incremental builder,
 * readChecksumList turns the bytes into a view, and ChunkTable takes its chunks from that view.
 * Several sizes sit on either side of a boundary, so a change to the chunk-size rule or to the
 * handling of the remainder shows here.
 */
#include "swarmelsrv/transfer/checksum_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/little_endian.h"
#include "swarmelsrv/transfer/chunk_table.h"

namespace swarmelsrv {
namespace {

std::vector<uint8_t> container(size_t size) {
  std::vector<uint8_t> v(size);
  // i * 131 alone repeats every 256 bytes; the i >> 9 term makes neighbouring 4096-byte chunks
  // differ, so a checksum taken over the wrong neighbour is noticed.
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return v;
}

// In the last row 128 chunks of 8192 bytes cover 1048576 bytes. The one byte left over joins the
// last chunk, making it 8193 long, and the list takes 8 + 4 x 128 = 520 bytes.
TEST(ChecksumList, SizesOfTheList) {
  struct Case {
    uint64_t size;
    uint32_t chunk;
    uint32_t count;
    uint32_t lastChunk;
    size_t listBytes;  // 0: no list
  } cases[] = {
      {63, 63, 1, 63, 0},
      {64, 64, 1, 64, 12},
      {4096, 4096, 1, 4096, 12},
      {4097, 4096, 1, 4097, 12},
      {1048576, 4096, 256, 4096, 8 + 4 * 256},
      {1048577, 8192, 128, 8193, 520},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(checksumChunkSize(c.size), c.chunk);
    auto data = container(c.size);
    auto list = buildChecksumList(data.data(), data.size());
    ASSERT_EQ(list.size(), c.listBytes);
    if (!c.listBytes) continue;
    ChecksumListView view;
    ASSERT_TRUE(readChecksumList(list.data(), list.size(), view));
    EXPECT_EQ(view.containerSize, c.size);
    EXPECT_EQ(view.chunkSize, c.chunk);
    EXPECT_EQ(view.count, c.count);
    ChunkTable table(view);
    EXPECT_EQ(table.entries().back().length, c.lastChunk);
    // Each entry is the CRC of its bytes; the last one takes the remainder.
    for (uint32_t i = 0; i < view.count; ++i) {
      const ChunkEntry& e = table.entries()[i];
      EXPECT_EQ(e.crc, chunkCrc(data.data() + e.offset, e.length)) << i;
    }
  }
}

TEST(ChecksumList, ChunkCrcIsCrc32cWithoutFinalInversion) {
  // The usual CRC-32C check value of this string is 0xE3069283; its bitwise complement, the
  // register before the final inversion, is the number expected here.
  EXPECT_EQ(chunkCrc("123456789", 9), 0x1CF96D7Cu);
}

TEST(ChecksumList, BuilderTakesPiecesOfAnySizeAndRefusesAWrongCount) {
  auto data = container(1048577);
  auto whole = buildChecksumList(data.data(), data.size());
  ChecksumListBuilder pieces(data.size());
  // 3001 is no divisor of the 8192-byte chunk, so pieces straddle chunk borders; the last piece
  // has only 1228 bytes.
  for (size_t at = 0; at < data.size(); at += 3001) pieces.update(data.data() + at, std::min<size_t>(3001, data.size() - at));
  EXPECT_EQ(pieces.finish(), whole);

  ChecksumListBuilder shorter(data.size());
  shorter.update(data.data(), data.size() - 1);
  EXPECT_TRUE(shorter.finish().empty());
  ChecksumListBuilder longer(100);
  longer.update(data.data(), 101);
  EXPECT_TRUE(longer.finish().empty());
}

TEST(ChecksumList, ReceivedListsAreValidatedBeforeUse) {
  auto data = container(1048577);
  auto good = buildChecksumList(data.data(), data.size());
  ChecksumListView view;
  ASSERT_TRUE(readChecksumList(good.data(), good.size(), view));

  // Changes only the chunk size at offset 4 and keeps the 128 entries. A size of 4096 would call
  // for 256 entries, or 1032 bytes instead of 520, and 2000000 exceeds the container, so no whole
  // chunk fits.
  auto withChunk = [&](uint32_t c) {
    auto l = good;
    platform::storeU32(l.data() + 4, c);
    return l;
  };
  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"11 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11)},
      {"C 0", withChunk(0)},
      {"length off by one entry", std::vector<uint8_t>(good.begin(), good.end() - 4)},
      {"C that names another count", withChunk(4096)},
      {"count 0", withChunk(2000000)},
  };
  for (const auto& c : cases) EXPECT_FALSE(readChecksumList(c.bytes.data(), c.bytes.size(), view)) << c.what;
}

TEST(ChunkTable, AsksFreshChunksFirstThenTheLeastAskedAndEndsWhenAllAreDone) {
  auto data = container(3 * 4096 * 256 / 256 * 64);  // 786,432 bytes: C 4096, 192 chunks
  auto list = buildChecksumList(data.data(), data.size());
  ChecksumListView view;
  ASSERT_TRUE(readChecksumList(list.data(), list.size(), view));
  ChunkTable table(view);
  const int n = static_cast<int>(view.count);
  // next() also records a request for the chunk it returns, so this loop leaves each chunk asked
  // once.
  for (int i = 0; i < n; ++i) ASSERT_EQ(table.next(), i);
  table.markDone(0);
  EXPECT_EQ(table.next(), 1);  // all asked once: the earliest open one
  EXPECT_EQ(table.next(), 2);  // 1 now has 2 requests
  // Chunk 0 is already done, so this also checks that marking a chunk twice does not upset
  // complete().
  for (int i = 0; i < n; ++i) table.markDone(i);
  EXPECT_TRUE(table.complete());
  EXPECT_EQ(table.next(), -1);
  EXPECT_TRUE(table.done(5));
}

}  // namespace
}  // namespace swarmelsrv
