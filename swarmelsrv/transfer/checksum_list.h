// The checksum list of a torrent container (the ".crc" file and the payload of type 123),
// little-endian:
//   0 u32 container size (low 32 bits) | 4 u32 chunk size C | 8 u32 x n CRC of each chunk
// C = ceil(size / 256) rounded up to a multiple of 4096, at most the size; n = size / C. Chunk i
// covers [i x C, (i + 1) x C); the last one also takes the remainder. Each CRC is CRC-32C from
// 0xFFFFFFFF without a final inversion (chunkCrc). Only containers of 64 bytes and more get a
// list, so n is at most 256 and a list at most kMaxChecksumListBytes long.
//
// ChecksumListBuilder takes the container's bytes in any pieces, in order, and gives the list
// (empty for a container below 64 bytes, or when fewer or more bytes than announced came).
// readChecksumList accepts a received list when it is at least 12 bytes long, C is not 0 and
// its length is 8 + 4 x (size / C); the view points into the caller's bytes.
//
// Thread-safety: a builder belongs to one thread; the functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace swarmelsrv {

inline constexpr uint64_t kMinChecksummedContainer = 64;
inline constexpr uint32_t kMaxChecksumListBytes = 8 + 4 * 256;

uint32_t chunkCrc(const void* data, size_t length);
// The chunk size of a container of `size` bytes (0 for an empty one).
uint32_t checksumChunkSize(uint64_t size);

class ChecksumListBuilder {
 public:
  explicit ChecksumListBuilder(uint64_t containerSize);
  void update(const void* data, size_t length);
  std::vector<uint8_t> finish();

 private:
  uint64_t size_;
  uint32_t chunk_;
  uint64_t count_;
  uint64_t position_ = 0;
  uint64_t chunkEnd_ = 0;
  uint32_t crc_;
  std::vector<uint8_t> list_;
};

std::vector<uint8_t> buildChecksumList(const void* container, size_t size);

struct ChecksumListView {
  uint32_t containerSize = 0;
  uint32_t chunkSize = 0;
  uint32_t count = 0;
  const uint8_t* crcs = nullptr;
  uint32_t crc(uint32_t index) const;
};

bool readChecksumList(const uint8_t* data, size_t size, ChecksumListView& out);

}  // namespace swarmelsrv
