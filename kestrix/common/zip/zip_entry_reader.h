// ZipEntryReader: delivers the uncompressed bytes of one entry, stored or raw-deflated.
//
// Input is fetched from the source in chunks of 16 KiB; deflated data goes through a zlib
// inflate stream for raw deflate data (32 KiB window). The reader never delivers more than the
// entry's declared uncompressed size. A stream that ends early, is damaged, or a stored entry
// shorter than declared ends a read with fewer bytes than asked: callers compare the count.
// Thread-safety: none; used by the thread that owns the archive.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "kestrix/common/zip/zip_source.h"

namespace kestrix {

class ZipEntryReader {
 public:
  static constexpr uint32_t kInputBufferSize = 16384;

  // method 0 or 8; dataPosition is relative to the archive (the source's prefix is added).
  // Returns kUnzOk, or kUnzNoMemory when the buffer or the inflate stream cannot be had.
  static int Open(ZipSource& source, uint64_t dataPosition, uint16_t method, uint32_t expectedCrc,
                  uint32_t compressedSize, uint32_t uncompressedSize,
                  std::unique_ptr<ZipEntryReader>& out);
  ~ZipEntryReader();
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  // Bytes delivered (0..length), or kUnzReadError when the source ends inside the entry's data.
  int Read(void* buffer, uint32_t length);

  uint32_t uncompressedLeft() const { return uncompressedLeft_; }
  // The CRC-32 of the bytes delivered equals the expected one (meaningful once all are delivered).
  bool crcMatches() const { return crc_ == expectedCrc_; }
  // kUnzCrcError when every byte was delivered and the CRC-32 differs, else kUnzOk.
  int Close() const { return uncompressedLeft_ == 0 && !crcMatches() ? -105 : 0; }

 private:
  explicit ZipEntryReader(ZipSource& source) : source_(source) {}
  bool fetch();

  ZipSource& source_;
  std::unique_ptr<uint8_t[]> input_;
  uint32_t inputAtHand_ = 0;
  const uint8_t* inputNext_ = nullptr;
  uint64_t dataPosition_ = 0;
  uint32_t compressedLeft_ = 0;
  uint32_t uncompressedLeft_ = 0;
  uint32_t crc_ = 0;
  uint32_t expectedCrc_ = 0;
  uint16_t method_ = 0;
  bool streamEnded_ = false;
  bool inflateReady_ = false;
  z_stream stream_{};
};

}  // namespace kestrix
