// The downloader's table of torrent-container chunks, built from a valid checksum list: entry i
// = {offset i x C, length C (the last: the rest of the container), state, expected CRC}.
// State 0: never asked; 1 and more: the number of requests sent for it; kChunkDone: done. Any
// state above kChunkDoneAbove counts as done.
//
// next() picks the chunk to ask: among the entries not done, the first with state 0, else the
// one with the smallest state (the earliest on ties); it counts the request and returns the
// index, or -1 when every entry is done.
//
// Thread-safety: owned by one thread (the download thread).
#pragma once

#include <cstdint>
#include <vector>

#include "swarmelsrv/transfer/checksum_list.h"

namespace swarmelsrv {

inline constexpr uint32_t kChunkDone = 0x7FFF7FFF;
inline constexpr uint32_t kChunkDoneAbove = 0x76543210;

struct ChunkEntry {
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t state = 0;
  uint32_t crc = 0;
};

class ChunkTable {
 public:
  explicit ChunkTable(const ChecksumListView& list);

  int next();
  bool done(uint32_t index) const { return entries_.at(index).state > kChunkDoneAbove; }
  void markDone(uint32_t index) { entries_.at(index).state = kChunkDone; }
  bool complete() const;
  const std::vector<ChunkEntry>& entries() const { return entries_; }

 private:
  std::vector<ChunkEntry> entries_;
};

}  // namespace swarmelsrv
