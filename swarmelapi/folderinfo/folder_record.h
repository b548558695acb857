// The packed folder record of the transfer service as the client library reads it, and the
// checks a record or a list of records must pass before the library makes views over them.
//
// Layout (offsets from the record's start, little-endian, read through platform/little_endian.h
// because list records are only 8-byte aligned): 8 free bytes, FolderId 8, ContentId 24,
// TotalBytes 40, BytesToUpdate 48, Status 56, LastStatus 57, Priority 58, ComparingMode 59,
// TimeStamp 60, UpdateTime 64, AccessTime 68, OwnerId 72, the byte lengths TmpFile 80,
// LastTmpFile 82, Tracker 84, Root 86; from 88 the texts in the order root, temporary file, last
// temporary file (UTF-16, each with a zero character, padded to 8 bytes) and tracker list (8-bit,
// one zero byte, padded to 8).
//
// Contract:
//  - record_needs(rec) is what a record must find inside its block: 88, the three padded UTF-16
//    texts and the tracker list's bytes (its zero may be the block's own terminator: the
//    service sizes a single record's block that way). rec must have 88 readable bytes.
//  - record_size(rec) is the packed size, where the next record of a list starts.
//  - check_record(block, bytes): 0 when a record at block fits bytes, else 13.
//  - check_list(block, bytes, count): 0 when count records back to back each fit what is left
//    of bytes (the walk stops at the first that does not), else 13. count 0 always fits.
//  - Blocks must be 8-byte aligned (views are placed at each record's start).
//
// Thread-safety: pure functions over caller memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace swarmelapi {

inline constexpr uint32_t kErrorInvalidData = 13;

namespace record {
inline constexpr size_t kFolderId = 8;
inline constexpr size_t kContentId = 24;
inline constexpr size_t kTotalBytes = 40;
inline constexpr size_t kBytesToUpdate = 48;
inline constexpr size_t kStatus = 56;
inline constexpr size_t kLastStatus = 57;
inline constexpr size_t kPriority = 58;
inline constexpr size_t kComparingMode = 59;
inline constexpr size_t kTimeStamp = 60;
inline constexpr size_t kUpdateTime = 64;
inline constexpr size_t kAccessTime = 68;
inline constexpr size_t kOwnerId = 72;
inline constexpr size_t kTmpFileByteLen = 80;
inline constexpr size_t kLastTmpFileByteLen = 82;
inline constexpr size_t kTrackerByteLen = 84;
inline constexpr size_t kRootByteLen = 86;
inline constexpr size_t kTexts = 88;

// A UTF-16 text of n bytes with its zero character, padded to 8; an 8-bit text likewise.
constexpr size_t padded_wide(size_t n) { return (n + 9) & ~size_t{7}; }
constexpr size_t padded_narrow(size_t n) { return (n + 8) & ~size_t{7}; }
}  // namespace record

struct RecordTexts {
  size_t root, tmp_file, last_tmp_file, tracker;  // offsets from the record's start
};
RecordTexts record_texts(const uint8_t* rec);

size_t record_needs(const uint8_t* rec);
size_t record_size(const uint8_t* rec);
uint32_t check_record(const uint8_t* block, size_t bytes);
uint32_t check_list(const uint8_t* block, size_t bytes, uint32_t count);

}  // namespace swarmelapi
