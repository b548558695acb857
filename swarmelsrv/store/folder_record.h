// FolderRecord: one 2048-byte slot of the folder database, read and changed in place inside the
// database's page memory (indexes point at slots, so a record never moves).
//
// Layout (little-endian): 0 slot offset u64, 8 slot mark u64 (kLiveMark, or "DELETED\0" when
// free), 16 FolderId[16], 32 ContentId[16], 48 TotalBytes u64, 56 BytesToUpdate u64,
// 64 Status, 65 LastStatus, 66 Priority, 67 ComparingMode (bytes), 68 TimeStamp u32,
// 72 UpdateTime u32, 76 AccessTime u32, 80 reserved[32], 112 OwnerId u64, then the four text
// lengths 120 L2 (download path), 122 L3 (last temporary file), 124 L4 (tracker text, bytes),
// 126 L1 (folder root), and the texts 128 root (UTF-16, 260 units), 648 download path (UTF-16,
// 260), 1168 last temporary file (UTF-16, 260), 1688 tracker text (8-bit, 360 bytes).
//
// Contract:
//  - packed_size(): 0 when the record is invalid, else ((L2 + L3 + L1 + 60) * 2 + L4) & ~7.
//    Valid: FolderId and ContentId not all zero; kMinOwner <= OwnerId <= kMaxOwner; TotalBytes
//    >= BytesToUpdate; Status, LastStatus, ComparingMode <= 15; 4 <= L1 <= 259 with a zero unit
//    at root[L1]; L2, L3 <= 259 with zero units at their index; L4 < 360 with a zero byte there.
//  - invalid_reason(): null for a valid record, else the first test it fails, in words (for the
//    load's log line).
//  - Text setters cut to the field's room (259 units, 359 bytes) and write the terminator.
//
// Thread-safety: plain data; the folder store's lock guards every slot.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/little_endian.h"

namespace swarmelsrv {

class FolderRecord {
 public:
  static constexpr uint32_t kSize = 2048;
  static constexpr uint64_t kLiveMark = 2048;
  static constexpr char kFreeMark[8] = {'D', 'E', 'L', 'E', 'T', 'E', 'D', '\0'};
  static constexpr uint64_t kMinOwner = 0x123454321ull;
  static constexpr uint64_t kMaxOwner = 0x006D6172766F6C64ull;  // "dlovram\0" in memory order
  static constexpr uint32_t kMaxTextUnits = 259;
  static constexpr uint32_t kMaxTrackerBytes = 359;

  // Field offsets (the layout above).
  static constexpr uint32_t kOffSlotOffset = 0, kOffMark = 8, kOffFolderId = 16, kOffContentId = 32,
                            kOffTotalBytes = 48, kOffBytesToUpdate = 56, kOffStatus = 64, kOffLastStatus = 65,
                            kOffPriority = 66, kOffComparingMode = 67, kOffTimeStamp = 68, kOffUpdateTime = 72,
                            kOffAccessTime = 76, kOffOwnerId = 112, kOffLenDownload = 120, kOffLenTemp = 122,
                            kOffLenTracker = 124, kOffLenRoot = 126, kOffRoot = 128, kOffDownload = 648,
                            kOffTemp = 1168, kOffTracker = 1688;

  uint8_t* bytes() { return bytes_; }
  const uint8_t* bytes() const { return bytes_; }

  uint64_t slot_offset() const { return u64(kOffSlotOffset); }
  void set_slot_offset(uint64_t v) { set_u64(kOffSlotOffset, v); }
  bool is_live_marked() const { return u64(kOffMark) == kLiveMark; }
  void mark_live() { set_u64(kOffMark, kLiveMark); }
  void mark_free() { std::memcpy(bytes_ + kOffMark, kFreeMark, 8); }
  bool is_free_marked() const { return std::memcmp(bytes_ + kOffMark, kFreeMark, 8) == 0; }

  const uint8_t* folder_id() const { return bytes_ + kOffFolderId; }
  uint8_t* folder_id() { return bytes_ + kOffFolderId; }
  const uint8_t* content_id() const { return bytes_ + kOffContentId; }
  uint8_t* content_id() { return bytes_ + kOffContentId; }

  uint64_t total_bytes() const { return u64(kOffTotalBytes); }
  void set_total_bytes(uint64_t v) { set_u64(kOffTotalBytes, v); }
  uint64_t bytes_to_update() const { return u64(kOffBytesToUpdate); }
  void set_bytes_to_update(uint64_t v) { set_u64(kOffBytesToUpdate, v); }
  uint8_t status() const { return bytes_[kOffStatus]; }
  void set_status(uint8_t v) { bytes_[kOffStatus] = v; }
  uint8_t last_status() const { return bytes_[kOffLastStatus]; }
  void set_last_status(uint8_t v) { bytes_[kOffLastStatus] = v; }
  uint8_t priority() const { return bytes_[kOffPriority]; }
  void set_priority(uint8_t v) { bytes_[kOffPriority] = v; }
  uint8_t comparing_mode() const { return bytes_[kOffComparingMode]; }
  void set_comparing_mode(uint8_t v) { bytes_[kOffComparingMode] = v; }
  uint32_t time_stamp() const { return platform::loadU32(bytes_ + kOffTimeStamp); }
  void set_time_stamp(uint32_t v) { platform::storeU32(bytes_ + kOffTimeStamp, v); }
  uint32_t update_time() const { return platform::loadU32(bytes_ + kOffUpdateTime); }
  void set_update_time(uint32_t v) { platform::storeU32(bytes_ + kOffUpdateTime, v); }
  uint32_t access_time() const { return platform::loadU32(bytes_ + kOffAccessTime); }
  uint64_t owner_id() const { return u64(kOffOwnerId); }
  void set_owner_id(uint64_t v) { set_u64(kOffOwnerId, v); }

  // Lengths as stored (characters for the UTF-16 texts, bytes for the tracker text).
  uint16_t root_length() const { return platform::loadU16(bytes_ + kOffLenRoot); }
  uint16_t download_length() const { return platform::loadU16(bytes_ + kOffLenDownload); }
  uint16_t temp_length() const { return platform::loadU16(bytes_ + kOffLenTemp); }
  uint16_t tracker_length() const { return platform::loadU16(bytes_ + kOffLenTracker); }

  // Texts up to their stored length, cut to the field (callers of invalid records see no more).
  std::u16string root() const { return utf16_text(kOffRoot, root_length()); }
  std::u16string download_path() const { return utf16_text(kOffDownload, download_length()); }
  std::u16string temp_file() const { return utf16_text(kOffTemp, temp_length()); }
  std::string tracker_text() const;
  void set_root(std::u16string_view v) { set_utf16_text(kOffRoot, kOffLenRoot, v); }
  void set_download_path(std::u16string_view v) { set_utf16_text(kOffDownload, kOffLenDownload, v); }
  void set_temp_file(std::u16string_view v) { set_utf16_text(kOffTemp, kOffLenTemp, v); }
  void set_tracker_text(std::string_view v);

  uint32_t packed_size() const;
  const char* invalid_reason() const;

 private:
  uint64_t u64(uint32_t off) const { return platform::loadU64(bytes_ + off); }
  void set_u64(uint32_t off, uint64_t v) { platform::storeU64(bytes_ + off, v); }
  std::u16string utf16_text(uint32_t off, uint16_t length) const;
  void set_utf16_text(uint32_t off, uint32_t length_off, std::u16string_view v);
  char16_t unit_at(uint32_t off, uint32_t index) const { return platform::loadU16(bytes_ + off + 2 * index); }

  uint8_t bytes_[kSize];
};

static_assert(sizeof(FolderRecord) == FolderRecord::kSize);

}  // namespace swarmelsrv
