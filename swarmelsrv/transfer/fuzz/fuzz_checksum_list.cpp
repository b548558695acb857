// Hostile bytes as a received checksum list: an accepted list yields a chunk table whose entries
// lie inside the announced container, in order, and together cover it.
#include <cstdint>
#include <vector>

#include "swarmelsrv/transfer/checksum_list.h"
#include "swarmelsrv/transfer/chunk_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> received(data, data + size);
  swarmelsrv::ChecksumListView view;
  if (!swarmelsrv::readChecksumList(received.data(), received.size(), view)) return 0;
  swarmelsrv::ChunkTable table(view);
  uint64_t end = 0;
  for (const auto& e : table.entries()) {
    if (e.offset != end) __builtin_trap();
    end = uint64_t{e.offset} + e.length;
  }
  if (end != view.containerSize) __builtin_trap();
  int asked = 0;
  while (table.next() >= 0 && asked < 4) ++asked;
  return 0;
}
