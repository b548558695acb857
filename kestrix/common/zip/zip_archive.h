// ZipArchive: the handle through which kestrix reads a zip archive held in memory.
//
// Open a block, describe an entry (name, Windows attributes, times, sizes), read an entry into
// a buffer, close. Answers are the archive codes of zip_result.h. Hardening over the plain
// reader: an entry that ends short (damaged deflate data, stored data shorter than declared) or
// whose CRC-32 does not match is a failure (kZipEntryFailed), never a full buffer; bytes of a
// caller's buffer that received no data are zeroed; ExtractEntry checks the declared sizes
// against the block and a cap before it sizes any buffer.
// Ownership: the archive keeps its own copy of the block.
// Thread-safety: none; an archive belongs to one thread. Distinct archives are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kestrix/common/zip/zip_reader.h"

namespace kestrix {

struct ZipEntryInfo {
  int index = -1;
  std::string name;          // as stored in the archive, cut to 259 bytes
  uint32_t attributes = 0;   // Windows file attributes
  uint64_t accessTime = 0;   // FILETIME values (100 ns since 1601-01-01), UTC
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
};

class ZipArchive {
 public:
  static constexpr size_t kNameCapacity = 260;
  // Largest entry ExtractEntry unpacks unless told otherwise.
  static constexpr uint32_t kDefaultMaxEntrySize = 256u << 20;

  // Opens the block. Returns null on failure; *openError (when given) gets the reader-layer
  // code of the open (kUnzOk when it worked).
  static std::unique_ptr<ZipArchive> OpenMemory(const void* data, size_t length,
                                                int* openError = nullptr);

  // Describes entry `index` (0-based). kZipBadArgument for an index outside the entries.
  uint32_t GetEntry(int index, ZipEntryInfo& info);

  // Reads the next bytes of entry `index` into buffer[0..length). kZipOk when the entry ended
  // within the buffer, kZipMore when the buffer is full (the entry may go on: call again),
  // kZipEntryFailed when the entry cannot be read, is damaged, or its CRC-32 is wrong.
  // *delivered gets the bytes written; the rest of the buffer is zeroed.
  uint32_t ReadEntry(int index, void* buffer, uint32_t length, uint32_t* delivered = nullptr);

  // Unpacks entry `index` whole into out. Refuses (kZipEntryFailed) an entry whose declared
  // size is above maxSize or cannot come from the data the block holds; otherwise the codes of
  // GetEntry and ReadEntry, with kZipOk for a complete and verified entry.
  uint32_t ExtractEntry(int index, std::string& out, uint32_t maxSize = kDefaultMaxEntrySize);

  // Closes the open entry and frees the reader. kZipNotReadable once closed.
  uint32_t Close();

 private:
  ZipArchive() = default;
  uint32_t goToEntry(int index);

  std::string block_;
  std::unique_ptr<ZipReader> reader_;  // null once closed
  int openEntry_ = -1;
  ZipEntryInfo cachedInfo_;
};

}  // namespace kestrix
