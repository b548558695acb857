/*
 * Turns a folder record into an object in place: placement new writes the behaviour pointer at the
 * record's start, and the accessors then compute addresses from the object's own address. Fixed
 * fields are read at constant offsets, while texts are located through record_texts() on each
 * call. Pointers returned lead into the record and last as long as its block. The caller must have
 * checked the record before placing a view, since nothing here tests bounds.
 */
#include "swarmelapi/folderinfo/folder_info_view.h"

#include <cstring>
#include <new>

#include "platform/little_endian.h"
#include "swarmelapi/folderinfo/folder_record.h"

namespace swarmelapi {

using namespace record;

// The view lies inside a block that someone else owns, so there is nothing to free.
void CFolderInfo_Internal::Release() {}

const corvane_id* CFolderInfo_Internal::GetFolderId() {
  return reinterpret_cast<const corvane_id*>(bytes() + kFolderId);
}
const corvane_id* CFolderInfo_Internal::GetContentId() {
  return reinterpret_cast<const corvane_id*>(bytes() + kContentId);
}
uint64_t CFolderInfo_Internal::GetTotalBytes() { return platform::loadU64(bytes() + kTotalBytes); }
uint64_t CFolderInfo_Internal::GetBytesToUpdate() { return platform::loadU64(bytes() + kBytesToUpdate); }
uint32_t CFolderInfo_Internal::GetTimeStamp() { return platform::loadU32(bytes() + kTimeStamp); }
uint32_t CFolderInfo_Internal::GetUpdateTime() { return platform::loadU32(bytes() + kUpdateTime); }
uint64_t CFolderInfo_Internal::GetOwnerId() { return platform::loadU64(bytes() + kOwnerId); }

const char16_t* CFolderInfo_Internal::GetFolderRoot() {
  // The offset follows from the length fields stored in the record, so changing one of those would
  // move the texts behind it.
  return reinterpret_cast<const char16_t*>(bytes() + record_texts(bytes()).root);
}
uint32_t CFolderInfo_Internal::GetFolderRootLength() { return platform::loadU16(bytes() + kRootByteLen) / 2u; }
const char16_t* CFolderInfo_Internal::GetTmpFile() {
  return reinterpret_cast<const char16_t*>(bytes() + record_texts(bytes()).tmp_file);
}
uint32_t CFolderInfo_Internal::GetTmpFileLength() { return platform::loadU16(bytes() + kTmpFileByteLen) / 2u; }
const char16_t* CFolderInfo_Internal::GetLastTmpFile() {
  return reinterpret_cast<const char16_t*>(bytes() + record_texts(bytes()).last_tmp_file);
}
uint32_t CFolderInfo_Internal::GetLastTmpFileLength() {
  return platform::loadU16(bytes() + kLastTmpFileByteLen) / 2u;
}
const char* CFolderInfo_Internal::GetTrackerList() {
  return reinterpret_cast<const char*>(bytes() + record_texts(bytes()).tracker);
}
uint32_t CFolderInfo_Internal::GetTrackerListByteLength() { return platform::loadU16(bytes() + kTrackerByteLen); }

// Example: a status byte of 0x0B gives base status 3, status 11 and suspended. Status 15 is an
// error and has bit 3 set, so IsSuspended() is then true as well.
uint32_t CFolderInfo_Internal::GetBaseStatus() { return bytes()[kStatus] & 7u; }
uint32_t CFolderInfo_Internal::GetStatus() { return bytes()[kStatus] & 0xFu; }
uint32_t CFolderInfo_Internal::GetLastStatus() { return bytes()[kLastStatus] & 0xFu; }
uint32_t CFolderInfo_Internal::GetPriority() { return bytes()[kPriority]; }
uint32_t CFolderInfo_Internal::GetComparingMode() { return bytes()[kComparingMode]; }
bool CFolderInfo_Internal::IsError() { return (bytes()[kStatus] & 0xFu) == 15u; }
bool CFolderInfo_Internal::IsSuspended() { return (bytes()[kStatus] & 8u) != 0; }

bool CFolderInfo_Internal::IsRecentlyRefreshed(uint32_t now) {
  // Unsigned subtraction survives the wrap of the clock: now = 100 with a stored 0xFFFFFF00 gives
  // 356, still recent. A now before the stored time gives a huge difference and counts as due.
  if (now - platform::loadU32(bytes() + kAccessTime) < kRefreshIntervalUnits) return true;
  // The answer false also starts a new interval, so asking again at the same moment gives true,
  // whether or not a refresh took place.
  platform::storeU32(bytes() + kAccessTime, now);
  return false;
}

// The object's address is the string's data pointer, so this frees the memory under the object
// itself; the view must not be touched afterwards.
void CFolderInfo_obj::Release() { platform::sysFreeString(reinterpret_cast<platform::Bstr>(this)); }

CFolderInfo* view_over_record(uint8_t* rec) { return new (rec) CFolderInfo_Internal; }

CFolderInfo* owned_view(platform::Bstr block) { return new (block) CFolderInfo_obj; }

void copy_refreshed(CFolderInfo* view, const uint8_t* fresh) {
  // View and record share their start address, so one offset serves both sides. The copy stops
  // right before AccessTime, otherwise a refresh would overwrite the throttle's clock.
  std::memcpy(reinterpret_cast<uint8_t*>(view) + kTotalBytes, fresh + kTotalBytes, kAccessTime - kTotalBytes);
}

}  // namespace swarmelapi
