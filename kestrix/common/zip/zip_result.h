// Result codes of the in-memory zip reader.
//
// Two layers: the archive operations of ZipArchive answer with the unsigned codes, the reader
// layer underneath (ZipReader, ZipEntryReader) with the small negative ints. The numbers are
// part of what callers log and compare, so they never change.
// Thread-safety: constants only.
#pragma once

#include <cstdint>

namespace kestrix {

// Archive operations (ZipArchive).
inline constexpr uint32_t kZipOk = 0;
inline constexpr uint32_t kZipMore = 0x600;            // buffer full; the entry may have more data
inline constexpr uint32_t kZipCorrupt = 0x700;         // local header does not match the central one
inline constexpr uint32_t kZipReadError = 0x800;
inline constexpr uint32_t kZipBadArgument = 0x10000;   // no such entry, no entries
inline constexpr uint32_t kZipNotReadable = 0x80000;   // not an archive open for reading (closed)
inline constexpr uint32_t kZipEntryFailed = 0x5000000; // reading or inflating the entry failed

// Reader layer (ZipReader, ZipEntryReader).
inline constexpr int kUnzOk = 0;
inline constexpr int kUnzReadError = -1;
inline constexpr int kUnzEndOfList = -100;
inline constexpr int kUnzBadParam = -102;
inline constexpr int kUnzBadZipFile = -103;
inline constexpr int kUnzNoMemory = -104;
inline constexpr int kUnzCrcError = -105;

}  // namespace kestrix
