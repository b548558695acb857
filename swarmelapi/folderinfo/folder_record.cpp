/*
 * Locates the variable texts of a folder record and checks that records fit their block. Lengths
 * come from the record itself, so check_record() or check_list() has to pass before the offsets
 * are used.
 */
#include "swarmelapi/folderinfo/folder_record.h"

#include "platform/little_endian.h"

namespace swarmelapi {

RecordTexts record_texts(const uint8_t* rec) {
  using namespace record;
  RecordTexts t;
  t.root = kTexts;
  t.tmp_file = t.root + padded_wide(platform::loadU16(rec + kRootByteLen));
  t.last_tmp_file = t.tmp_file + padded_wide(platform::loadU16(rec + kTmpFileByteLen));
  t.tracker = t.last_tmp_file + padded_wide(platform::loadU16(rec + kLastTmpFileByteLen));
  return t;
}

size_t record_needs(const uint8_t* rec) {
  // The tracker list counts without padding here, so the last record of a block may end right
  // after it; record_size() adds the padding to reach the next record.
  return record_texts(rec).tracker + platform::loadU16(rec + record::kTrackerByteLen);
}

size_t record_size(const uint8_t* rec) {
  return record_texts(rec).tracker + record::padded_narrow(platform::loadU16(rec + record::kTrackerByteLen));
}

uint32_t check_record(const uint8_t* block, size_t bytes) {
  // Guards the length fields, which record_needs() reads.
  if (block == nullptr || bytes < record::kTexts) return kErrorInvalidData;
  return record_needs(block) <= bytes ? 0 : kErrorInvalidData;
}

uint32_t check_list(const uint8_t* block, size_t bytes, uint32_t count) {
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Every record takes at least 112 bytes, so a count larger than the block ends here soon.
    if (block == nullptr || at > bytes || check_record(block + at, bytes - at) != 0) return kErrorInvalidData;
    at += record_size(block + at);
  }
  return 0;
}

}  // namespace swarmelapi
