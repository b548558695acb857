// The in-place views over folder records: the library writes a view's behaviour pointer into the
// 8 free bytes at a record's start, and the record itself is then the CFolderInfo object. No
// field is copied; every accessor reads the record's bytes.
//
// Contract:
//  - CFolderInfo_Internal: Release does nothing. Views over the records of a folder list and
//    records the library reads for itself; they live as long as the block they are in.
//  - CFolderInfo_obj: Release frees the block (the view's address is the block's data, a BSTR
//    from platform/bstr.h); the view is gone afterwards.
//  - view_over_record(rec) / owned_view(block) place the behaviour; the caller has checked the
//    record against its block (folder_record.h) and rec is 8-byte aligned.
//  - The accessors: lengths of the UTF-16 texts in characters (byte length / 2), of the tracker
//    list in bytes; GetBaseStatus = Status & 7, GetStatus = Status & 0xF, IsSuspended = bit 3,
//    IsError = (Status & 0xF) == 15; IsRecentlyRefreshed(now) is true when now - AccessTime
//    (unsigned 32-bit) is below 1234, otherwise it stores now as AccessTime and is false.
//  - copy_refreshed(view, fresh) copies TotalBytes through UpdateTime (28 bytes) of a fresh
//    record over the view; the view keeps its own AccessTime, which only the throttle keeps.
//
// Thread-safety: a view belongs to one caller; nothing is shared between views.
#pragma once

#include <cstdint>

#include "platform/bstr.h"
#include "swarmelapi/swarmelapi.h"

namespace swarmelapi {

inline constexpr uint32_t kRefreshIntervalUnits = 1234;

class CFolderInfo_Internal : public CFolderInfo {
 public:
  void Release() override;
  const corvane_id* GetFolderId() override;
  const corvane_id* GetContentId() override;
  uint64_t GetTotalBytes() override;
  uint64_t GetBytesToUpdate() override;
  uint32_t GetTimeStamp() override;
  uint32_t GetUpdateTime() override;
  uint64_t GetOwnerId() override;
  const char16_t* GetFolderRoot() override;
  uint32_t GetFolderRootLength() override;
  const char16_t* GetTmpFile() override;
  uint32_t GetTmpFileLength() override;
  const char16_t* GetLastTmpFile() override;
  uint32_t GetLastTmpFileLength() override;
  const char* GetTrackerList() override;
  uint32_t GetTrackerListByteLength() override;
  uint32_t GetBaseStatus() override;
  uint32_t GetStatus() override;
  uint32_t GetLastStatus() override;
  uint32_t GetPriority() override;
  uint32_t GetComparingMode() override;
  bool IsError() override;
  bool IsSuspended() override;
  bool IsRecentlyRefreshed(uint32_t now) override;

 protected:
  ~CFolderInfo_Internal() = default;
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
};

class CFolderInfo_obj final : public CFolderInfo_Internal {
 public:
  void Release() override;

 private:
  ~CFolderInfo_obj() = default;
};

CFolderInfo* view_over_record(uint8_t* rec);
CFolderInfo* owned_view(platform::Bstr block);
void copy_refreshed(CFolderInfo* view, const uint8_t* fresh);

}  // namespace swarmelapi
