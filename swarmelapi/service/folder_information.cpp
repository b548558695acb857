// The folder information operations: one folder's view, its throttled refresh, and the walk
// over the folder list. Records are checked against the block they came in before any view is
// made over them: a record that does not fit gives 13, no view and no callback.
#include "enginecommon/log_writer.h"
#include "platform/win_error.h"
#include "swarmelapi/folderinfo/folder_info_view.h"
#include "swarmelapi/folderinfo/folder_record.h"
#include "swarmelapi/service/corvane_class.h"
#include "swarmelapi/service/folder_record_fetch.h"
#include "swarmelapi/service/service_connection.h"

namespace swarmelapi {

namespace {

constexpr int kNullArgument = static_cast<int>(platform::kErrorInvalidParameter);

uint8_t* bytes_of(platform::Bstr b) { return reinterpret_cast<uint8_t*>(b); }

// 0, or 13 (logged) when the service's answer holds no record that fits its block.
int checked_record(platform::Bstr block) {
  if (check_record(bytes_of(block), platform::sysStringByteLen(block)) == 0) return 0;
  log_printf(2, "folder information of %u bytes does not hold its record.\r\n", platform::sysStringByteLen(block));
  return static_cast<int>(kErrorInvalidData);
}

// The folder's record from the service (guarded, with the guard's retry); 0 with *out set.
int fetch_record(corvane_class* object, const corvane_id& folder_id, platform::BstrPtr& out) {
  corvane_class* registered = nullptr;
  if (const int rc = guard_enter(object, &registered); rc != 0) return rc;
  return fetch_folder_record(*registered, folder_id, out);
}

}  // namespace

int fetch_folder_record(corvane_class& registered, const corvane_id& folder_id, platform::BstrPtr& out) {
  const swarmelrpc::Guid id = guid_of(folder_id);
  platform::Bstr block = nullptr;
  const int rc = call_with_retry(registered, [&](swarmelrpc::IFolderManager& s) {
    platform::sysFreeString(block);
    block = nullptr;
    return s.GetFolderInfoByFolderId(&id, &block);
  });
  out.reset(block);
  if (rc != 0) return rc;
  return checked_record(block);
}

int corvane_class::GetFolderInfo(const corvane_id* folder_id, CFolderInfo** out) {
  if (out == nullptr) return kNullArgument;
  *out = nullptr;
  if (folder_id == nullptr) return kNullArgument;
  platform::BstrPtr block;
  const int rc = fetch_record(this, *folder_id, block);
  if (rc != 0) return rc;
  *out = owned_view(block.release());
  return 0;
}

int corvane_class::RefreshFolderInfo(CFolderInfo* folder, uint32_t now) {
  if (folder == nullptr) return kNullArgument;
  if (folder->IsRecentlyRefreshed(now)) return 0;
  platform::BstrPtr block;
  const int rc = fetch_record(this, *folder->GetFolderId(), block);
  if (rc != 0) return rc;
  copy_refreshed(folder, bytes_of(block.get()));
  return 0;
}

int corvane_class::EnumFolders(uint32_t get_all, corvane_bstr* list_out, corvane_folder_callback callback,
                               uint64_t user_value) {
  if (list_out == nullptr) return kNullArgument;
  *list_out = nullptr;
  platform::Bstr list = nullptr;
  uint32_t count = 0;
  const int rc = call_guard(this, [&](swarmelrpc::IFolderManager& s) {
    platform::sysFreeString(list);
    list = nullptr;
    count = 0;
    return s.GetFolderList(kOwnerTag, get_all, &list, &count);
  });
  platform::BstrPtr owner(list);
  if (rc != 0) return rc;
  const uint32_t bytes = platform::sysStringByteLen(list);
  if (check_list(bytes_of(list), bytes, count) != 0) {
    log_printf(2, "a folder list of %u bytes does not hold its %u records.\r\n", bytes, count);
    return static_cast<int>(kErrorInvalidData);
  }
  *list_out = owner.release();
  uint8_t* record = bytes_of(list);
  for (uint32_t i = 0; i < count; ++i) {
    CFolderInfo* view = view_over_record(record);
    record += record_size(record);  // before the callback: it may write into its view
    if (callback != nullptr) callback(view, user_value);
  }
  return 0;
}

int corvane_class::FreeFolderList(corvane_bstr list) {
  platform::sysFreeString(list);
  return 0;
}

}  // namespace swarmelapi
