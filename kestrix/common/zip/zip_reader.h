// ZipReader: walks the central directory of a single-disk zip archive held in memory.
//
// Reads the end record (found by a backward search over the last 65,535 bytes), tolerates bytes
// in front of the archive (the prefix), reads central headers one after the other, checks an
// entry's local header against its central header and opens an entry reader (stored or
// deflated). No ZIP64, no encryption. Every answer is a reader-layer code of zip_result.h.
// Thread-safety: none; one reader is used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kestrix/common/zip/zip_entry_reader.h"
#include "kestrix/common/zip/zip_source.h"

namespace kestrix {

// Fields of a central directory header, in the order they are stored.
struct ZipCentralHeader {
  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t dosDateTime = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
  uint16_t commentLength = 0;
  uint16_t diskNumber = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;
  // dosDateTime split up: month 0-11, full year.
  int second = 0, minute = 0, hour = 0, day = 0, month = 0, year = 0;
};

// Where an entry's local extra field and data lie, relative to the archive start.
struct ZipLocalLayout {
  uint64_t extraPosition = 0;
  uint16_t extraLength = 0;
  uint64_t dataPosition = 0;
};

class ZipReader {
 public:
  // Finds the end record and goes to the first entry. An archive without entries opens; its
  // current entry is then not valid.
  static int Open(ZipSource source, std::unique_ptr<ZipReader>& out);

  int GoToFirstEntry();
  int GoToNextEntry();
  // Reads the current central header again; with name != nullptr also its name, cut to fit.
  int ReadCurrentHeader(std::string* name, size_t nameCapacity);
  // Checks the current entry's local header against its central header.
  int CheckLocalHeader(ZipLocalLayout& layout);

  int OpenCurrentEntry();
  // Bytes delivered or a negative code; kUnzBadParam without an open entry.
  int ReadCurrentEntry(void* buffer, uint32_t length);
  // kUnzCrcError when the entry was read to its end with a wrong CRC-32, else kUnzOk.
  int CloseCurrentEntry();

  uint16_t entryCount() const { return entryCount_; }
  uint32_t currentEntry() const { return currentEntry_; }
  bool currentValid() const { return currentValid_; }
  const ZipCentralHeader& header() const { return header_; }
  ZipSource& source() { return source_; }
  ZipEntryReader* entryReader() { return entry_.get(); }

 private:
  explicit ZipReader(ZipSource source) : source_(source) {}

  ZipSource source_;
  uint16_t entryCount_ = 0;
  uint32_t centralOffset_ = 0;
  uint32_t currentEntry_ = 0;
  uint64_t centralPosition_ = 0;
  bool currentValid_ = false;
  ZipCentralHeader header_;
  std::unique_ptr<ZipEntryReader> entry_;
};

}  // namespace kestrix
