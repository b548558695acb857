/*
 * Packs stored folder records into the byte blocks that clients read in place. packedBytes
 * foretells the size that writePackedRecord fills, and both start from the same cut lengths, so
 * the two must change together. makeFolderInfo packs one record into a block of fixed size, while
 * FolderListWriter packs many into one block that grows.
 */
#include "swarmelsrv/service/folder_blocks.h"

#include <algorithm>
#include <cstring>

#include "platform/little_endian.h"
#include "swarmelrpc/records.h"

namespace swarmelsrv {
namespace {

constexpr uint32_t kReceiverBytes = swarmelrpc::kFolderInfoRecordOffset;
constexpr uint32_t kFixedBytes = 80;  // FolderInformation up to its texts

struct Lengths {
  uint32_t root, download, temp, tracker;  // bytes, cut to the fields
};

Lengths lengthsOf(const FolderRecord& r) {
  // The limit applies to UTF-16 units before doubling, so the largest byte length is 2 * 259 =
  // 518.
  const auto units = [](uint16_t n) { return 2u * std::min<uint32_t>(n, FolderRecord::kMaxTextUnits); };
  return {units(r.root_length()), units(r.download_length()), units(r.temp_length()),
          std::min<uint32_t>(r.tracker_length(), FolderRecord::kMaxTrackerBytes)};
}

// Leaves room for a two-byte NUL and rounds up to a multiple of 8: 6 bytes take 8, 8 bytes take
// 16.
constexpr uint32_t paddedWide(uint32_t bytes) { return (bytes + 9) & ~7u; }
constexpr uint32_t paddedNarrow(uint32_t bytes) { return (bytes + 8) & ~7u; }

}  // namespace

uint32_t packedBytes(const FolderRecord& r) {
  const Lengths l = lengthsOf(r);
  // The 96 is 8 receiver bytes, 80 fixed bytes and the 8 that paddedNarrow adds to the tracker
  // length once it is rounded down.
  return 96 + paddedWide(l.root) + paddedWide(l.download) + paddedWide(l.temp) + (l.tracker & ~7u);
}

uint32_t writePackedRecord(const FolderRecord& r, uint8_t* at) {
  const Lengths l = lengthsOf(r);
  std::memset(at, 0, kReceiverBytes);
  uint8_t* rec = at + kReceiverBytes;
  // FolderId .. AccessTime are the record's bytes 16..79, OwnerId its bytes 112..119.
  std::memcpy(rec, r.bytes() + FolderRecord::kOffFolderId, 64);
  std::memcpy(rec + 64, r.bytes() + FolderRecord::kOffOwnerId, 8);
  // The cut lengths are stored, not the record's own, so they match the texts that follow.
  platform::storeU16(rec + 72, static_cast<uint16_t>(l.download));
  platform::storeU16(rec + 74, static_cast<uint16_t>(l.temp));
  platform::storeU16(rec + 76, static_cast<uint16_t>(l.tracker));
  platform::storeU16(rec + 78, static_cast<uint16_t>(l.root));
  uint8_t* p = rec + kFixedBytes;
  const auto put = [&p](const uint8_t* text, uint32_t bytes, uint32_t padded) {
    std::memcpy(p, text, bytes);
    // The padded size always exceeds the text's, so this fill also writes the terminating NUL.
    std::memset(p + bytes, 0, padded - bytes);
    p += padded;
  };
  put(r.bytes() + FolderRecord::kOffRoot, l.root, paddedWide(l.root));
  put(r.bytes() + FolderRecord::kOffDownload, l.download, paddedWide(l.download));
  put(r.bytes() + FolderRecord::kOffTemp, l.temp, paddedWide(l.temp));
  put(r.bytes() + FolderRecord::kOffTracker, l.tracker, paddedNarrow(l.tracker));
  return static_cast<uint32_t>(p - at);
}

platform::Bstr makeFolderInfo(const FolderRecord& r) {
  // The fixed size holds the largest record: 96 + 3 * 520 + 352 = 2008.
  platform::Bstr block = platform::sysAllocStringByteLen(nullptr, swarmelrpc::kFolderInfoBstrBytes);
  if (!block) return nullptr;
  const uint32_t used = writePackedRecord(r, reinterpret_cast<uint8_t*>(block));
  platform::setSysStringByteLen(block, used);
  return block;
}

bool FolderListWriter::reserve(uint64_t needed) {
  if (needed <= allocated_) return true;
  // Sized once from the estimate; growing (a copy) is only the mend for an estimate that fell short.
  uint64_t size = block_ ? std::max<uint64_t>(needed, uint64_t{allocated_} * 2)
                         : std::max<uint64_t>(needed, (estimate_ + 2170) & ~uint64_t{2047});
  size = (size + 2047) & ~uint64_t{2047};
  // Doubling may pass the limit while the records still fit, so the exact need is tried before
  // giving up.
  if (size > platform::kMaxBstrBytes) size = needed;
  if (size > platform::kMaxBstrBytes) return false;
  // Not zeroed: the records fill the block from its start and take() zeroes the tail they left.
  const auto bytes = static_cast<uint32_t>(size);
  platform::Bstr grown = platform::sysAllocStringForFill(bytes, bytes);
  if (!grown) return false;
  if (block_) std::memcpy(grown, block_, used_);
  platform::sysFreeString(block_);
  block_ = grown;
  allocated_ = bytes;
  return true;
}

bool FolderListWriter::append(const FolderRecord& r) {
  // One failure is final: a later, smaller record must not slip in after a gap.
  if (failed_) return false;
  if (!reserve(uint64_t{used_} + packedBytes(r))) {
    failed_ = true;
    return false;
  }
  // The address is formed after reserve, which may have moved the block.
  used_ += writePackedRecord(r, reinterpret_cast<uint8_t*>(block_) + used_);
  ++count_;
  return true;
}

platform::Bstr FolderListWriter::take(uint32_t* count) {
  *count = 0;
  if (failed_ || count_ == 0) return nullptr;
  std::memset(reinterpret_cast<uint8_t*>(block_) + used_, 0, allocated_ - used_);
  platform::Bstr out = block_;
  // The caller now owns the block and the destructor frees nothing. The sizes are not reset, so
  // nothing may be appended afterwards.
  block_ = nullptr;
  *count = count_;
  return out;
}

}  // namespace swarmelsrv
