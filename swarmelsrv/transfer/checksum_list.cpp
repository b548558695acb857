/*
 * Builds and reads the list of per-chunk CRCs for a container. The builder fixes the chunk layout
 * from the announced size, update feeds bytes in order and appends a CRC at each chunk end, and
 * finish hands out the list only if the byte count matched. An empty list_ means that no list is
 * to be made.
 */
#include "swarmelsrv/transfer/checksum_list.h"

#include <algorithm>

#include "enginecommon/crc32c.h"
#include "platform/little_endian.h"

namespace swarmelsrv {

uint32_t chunkCrc(const void* data, size_t length) { return crc32c(kCrc32cStart, data, length); }

uint32_t checksumChunkSize(uint64_t size) {
  // 1000000 gives 3907, rounded up to 4096, so 244 chunks; 64 gives 4096, cut to 64, so one chunk.
  uint64_t c = (size + 255) / 256;
  c = (c + 4095) / 4096 * 4096;
  return static_cast<uint32_t>(std::min(c, size));
}

ChecksumListBuilder::ChecksumListBuilder(uint64_t containerSize)
    : size_(containerSize), chunk_(checksumChunkSize(containerSize)),
      count_(chunk_ ? containerSize / chunk_ : 0), crc_(kCrc32cStart) {
  if (size_ < kMinChecksummedContainer) return;
  list_.resize(8);
  platform::storeU32(list_.data(), static_cast<uint32_t>(size_));
  platform::storeU32(list_.data() + 4, chunk_);
  list_.reserve(8 + 4 * count_);
  chunkEnd_ = count_ == 1 ? size_ : chunk_;
}

void ChecksumListBuilder::update(const void* data, size_t length) {
  if (list_.empty()) return;
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    if (position_ >= size_) {  // more bytes than announced
      // Moves past size_ for good, so finish rejects the container however the extra bytes were
      // split.
      position_ = size_ + 1;
      return;
    }
    size_t take = static_cast<size_t>(std::min<uint64_t>(length, chunkEnd_ - position_));
    crc_ = crc32c(crc_, p, take);
    p += take;
    length -= take;
    position_ += take;
    if (position_ == chunkEnd_) {
      uint8_t b[4];
      platform::storeU32(b, crc_);
      list_.insert(list_.end(), b, b + 4);
      crc_ = kCrc32cStart;
      uint64_t done = (list_.size() - 8) / 4;
      // After the last but one chunk the end jumps to size_, so the final chunk takes the
      // remainder too.
      chunkEnd_ = done + 1 >= count_ ? size_ : chunkEnd_ + chunk_;
    }
  }
}

std::vector<uint8_t> ChecksumListBuilder::finish() {
  if (list_.empty() || position_ != size_ || list_.size() != 8 + 4 * count_) return {};
  // Moves the list out, so finish can succeed only once per builder.
  return std::move(list_);
}

std::vector<uint8_t> buildChecksumList(const void* container, size_t size) {
  ChecksumListBuilder builder(size);
  builder.update(container, size);
  return builder.finish();
}

// index is not checked and must be below count.
uint32_t ChecksumListView::crc(uint32_t index) const { return platform::loadU32(crcs + 4 * size_t{index}); }

bool readChecksumList(const uint8_t* data, size_t size, ChecksumListView& out) {
  if (size < 12) return false;
  uint32_t containerSize = platform::loadU32(data);
  uint32_t chunk = platform::loadU32(data + 4);
  // With the 12-byte minimum, this equality also guarantees at least one chunk.
  if (chunk == 0 || size != 8 + 4 * uint64_t{containerSize / chunk}) return false;
  out.containerSize = containerSize;
  out.chunkSize = chunk;
  out.count = containerSize / chunk;
  out.crcs = data + 8;
  return true;
}

}  // namespace swarmelsrv
