/*
 * Lays out the container's chunks from a checksum list and hands them out for request, so that
 * unasked chunks go first and repeats spread evenly.
 */
#include "swarmelsrv/transfer/chunk_table.h"

namespace swarmelsrv {

ChunkTable::ChunkTable(const ChecksumListView& list) {
  entries_.resize(list.count);
  for (uint32_t i = 0; i < list.count; ++i) {
    ChunkEntry& e = entries_[i];
    e.offset = i * list.chunkSize;
    // A container of 10000 bytes with chunks of 4096 has 2 entries, the second 5904 long.
    e.length = i + 1 == list.count ? list.containerSize - e.offset : list.chunkSize;
    e.crc = list.crc(i);
  }
}

int ChunkTable::next() {
  int best = -1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    uint32_t s = entries_[i].state;
    if (s > kChunkDoneAbove) continue;
    if (s == 0) {
      best = static_cast<int>(i);
      break;
    }
    // States 2, 1, 1 pick index 1, which then becomes 2.
    if (best < 0 || s < entries_[best].state) best = static_cast<int>(i);
  }
  if (best >= 0) ++entries_[best].state;
  return best;
}

bool ChunkTable::complete() const {
  for (const ChunkEntry& e : entries_)
    if (e.state <= kChunkDoneAbove) return false;
  return true;
}

}  // namespace swarmelsrv
