/*
 * Turns the packed bytes of one entry into plain bytes across any number of Read calls. Read
 * refills the input buffer through fetch, copies or inflates into the caller's buffer, and updates
 * CRC and remaining size with what was produced. Open must have succeeded first, and the source
 * must outlive the reader, which keeps a reference to it.
 */
#include "kestrix/common/zip/zip_entry_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "kestrix/common/zip/zip_result.h"

namespace kestrix {

int ZipEntryReader::Open(ZipSource& source, uint64_t dataPosition, uint16_t method,
                         uint32_t expectedCrc, uint32_t compressedSize, uint32_t uncompressedSize,
                         std::unique_ptr<ZipEntryReader>& out) {
  std::unique_ptr<ZipEntryReader> r(new (std::nothrow) ZipEntryReader(source));
  if (!r) return kUnzNoMemory;
  r->input_.reset(new (std::nothrow) uint8_t[kInputBufferSize]);
  if (!r->input_) return kUnzNoMemory;
  r->method_ = method;
  r->expectedCrc_ = expectedCrc;
  r->compressedLeft_ = compressedSize;
  r->uncompressedLeft_ = uncompressedSize;
  r->dataPosition_ = dataPosition;
  if (method != 0) {
    // Negative window bits select raw deflate data, without a zlib header.
    if (inflateInit2(&r->stream_, -MAX_WBITS) != Z_OK) return kUnzNoMemory;
    r->inflateReady_ = true;
  }
  out = std::move(r);
  return kUnzOk;
}

ZipEntryReader::~ZipEntryReader() {
  // The stream is ended only if it was set up; stored entries and a failed setup never get that
  // far.
  if (inflateReady_) inflateEnd(&stream_);
}

bool ZipEntryReader::fetch() {
  uint32_t n = std::min(kInputBufferSize, compressedLeft_);
  // The source is shared with the code that reads headers, so its position is set again before
  // each chunk.
  source_.seek(source_.prefix() + dataPosition_);
  if (!source_.readExact(input_.get(), n)) return false;
  dataPosition_ += n;
  compressedLeft_ -= n;
  inputNext_ = input_.get();
  inputAtHand_ = n;
  return true;
}

int ZipEntryReader::Read(void* buffer, uint32_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  // The result is an int, hence the INT_MAX limit.
  uint32_t space = std::min({length, uncompressedLeft_, static_cast<uint32_t>(INT_MAX)});
  uint32_t delivered = 0;
  while (space > 0 && !streamEnded_) {
    // When the packed data is used up inflate still runs, since it may hold output back; if it has
    // none, its return code ends the stream.
    if (inputAtHand_ == 0 && compressedLeft_ > 0 && !fetch()) return kUnzReadError;
    uint32_t produced = 0;
    if (method_ == 0) {
      if (inputAtHand_ == 0) break;  // stored entry shorter than declared
      produced = std::min(space, inputAtHand_);
      std::memcpy(out, inputNext_, produced);
      inputNext_ += produced;
      inputAtHand_ -= produced;
    } else {
      stream_.next_in = const_cast<Bytef*>(inputNext_);
      stream_.avail_in = inputAtHand_;
      stream_.next_out = out;
      stream_.avail_out = space;
      int rc = inflate(&stream_, Z_SYNC_FLUSH);
      produced = space - stream_.avail_out;
      inputNext_ = stream_.next_in;
      inputAtHand_ = stream_.avail_in;
      // End of stream, a damaged stream, or no progress possible: the read ends here.
      if (rc != Z_OK) streamEnded_ = true;
    }
    // Summed over the produced bytes in order, so the value holds across calls and buffer sizes.
    crc_ = static_cast<uint32_t>(crc32(crc_, out, produced));
    out += produced;
    space -= produced;
    delivered += produced;
    uncompressedLeft_ -= produced;
  }
  return static_cast<int>(delivered);
}

}  // namespace kestrix
