// The byte blocks in which folder records leave the service: the folder information block of
// one folder and the folder list, both laid out for the client library's in-place views.
//
// One packed record: 8 bytes left for the receiver (zero), then FolderInformation's fields up to
// the four byte lengths (FolderId .. AccessTime, OwnerId, then at 72..79 the byte lengths in the
// order download path, last temporary file, tracker text, root), then the texts in the order
// root, download path, last temporary file (UTF-16) and tracker text (8-bit), each
// NUL-terminated and padded with zeros to the next multiple of 8 counted from the record's
// offset 80. packedBytes(r) = 96 + ((rootBytes + 9) & ~7) + ((downloadBytes + 9) & ~7) +
// ((tempBytes + 9) & ~7) + (trackerBytes & ~7): 136 for a 10-character root and empty texts.
//
// Contract:
//  - makeFolderInfo(r): a block allocated with 2008 bytes, its length prefix the used size
//    (packedBytes); nullptr when out of memory.
//  - FolderListWriter: records appended back to back; the block is first allocated with
//    (estimate + 2170) & ~2047 bytes (estimate: the store's packed total) and grows whenever a
//    record would not fit, so it always holds every record it was given. The block is not
//    zeroed when allocated; take() zeroes the bytes after the last record and hands out the
//    block with its prefix set to the allocation size and the count, or nullptr and 0 when no
//    record was appended (or memory ran out).
//  - A record's stored lengths are cut to their fields (259 units, 359 bytes) before packing.
//
// Thread-safety: plain functions; a writer belongs to one thread.
#pragma once

#include <cstdint>

#include "platform/bstr.h"
#include "swarmelsrv/store/folder_record.h"

namespace swarmelsrv {

uint32_t packedBytes(const FolderRecord& r);
// Writes the packed record at `at` (room for packedBytes(r) bytes); returns the bytes written.
uint32_t writePackedRecord(const FolderRecord& r, uint8_t* at);
platform::Bstr makeFolderInfo(const FolderRecord& r);

class FolderListWriter {
 public:
  explicit FolderListWriter(uint64_t estimate) : estimate_(estimate) {}
  ~FolderListWriter() { platform::sysFreeString(block_); }
  FolderListWriter(const FolderListWriter&) = delete;
  FolderListWriter& operator=(const FolderListWriter&) = delete;

  // false when memory ran out (the writer then hands out nothing).
  bool append(const FolderRecord& r);
  platform::Bstr take(uint32_t* count);
  uint32_t allocated() const { return allocated_; }

 private:
  bool reserve(uint64_t needed);

  uint64_t estimate_;
  platform::Bstr block_ = nullptr;
  uint32_t allocated_ = 0;
  uint32_t used_ = 0;
  uint32_t count_ = 0;
  bool failed_ = false;
};

}  // namespace swarmelsrv
