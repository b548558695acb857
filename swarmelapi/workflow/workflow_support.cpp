/*
 * Derives the values the folder workflows hand to the folder service and makes its add and remove
 * calls. Ids become GUIDs on the stack and strings become BSTRs held by owning pointers, so both
 * outlive the call that borrows them. Adding goes through the retrying guard and removing through
 * the single-shot one, and a failed string allocation returns before the service is reached.
 */
#include "swarmelapi/workflow/workflow_support.h"

#include <cstring>
#include <ctime>

#include "swarmelapi/service/service_connection.h"

namespace swarmelapi {

uint64_t resource_id_of(const corvane_id& id) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < sizeof id.bytes && id.bytes[i] >= '0' && id.bytes[i] <= '9'; ++i) {
    value = value * 10 + (id.bytes[i] - '0');
    // Testing after each digit keeps value below 10^15, so value * 10 + 9 cannot overflow 64 bits
    // however long the run is.
    if (value > kMaxResourceId) return 0;
  }
  // The bytes "42" followed by zeros give 42, while "42x" gives 0.
  for (; i < sizeof id.bytes; ++i)
    if (id.bytes[i] != 0) return 0;
  return value;
}

uint64_t torrent_time_stamp(uint64_t requested) {
  if (requested >= kFirstTimeStamp && requested <= kLastTimeStamp) return requested;
  return static_cast<uint64_t>(std::time(nullptr));
}

int bstr_of(std::u16string_view text, platform::BstrPtr& out) {
  out.reset(platform::sysAllocStringLen(text.data(), static_cast<uint32_t>(text.size())));
  return out ? 0 : swarmelrpc::kEOutOfMemory;
}

int add_folder(corvane_class& registered, const corvane_id& folder_id, const corvane_id& content_id,
               uint64_t total_bytes, uint32_t time_stamp, platform::Bstr folder_path, uint32_t priority) {
  platform::BstrPtr trackers, download_path;
  if (const int rc = bstr_of(u"", trackers)) return rc;
  if (const int rc = bstr_of(u"", download_path)) return rc;
  const swarmelrpc::Guid folder = guid_of(folder_id), content = guid_of(content_id);
  return call_with_retry(registered, [&](swarmelrpc::IFolderManager& s) {
    return s.AddFolder(kOwnerTag, &folder, &content, total_bytes, time_stamp, trackers.get(), folder_path,
                       download_path.get(), priority);
  });
}

int remove_folder(corvane_class& registered, const corvane_id& folder_id, platform::Bstr folder_path,
                  const corvane_id& content_id) {
  const swarmelrpc::Guid folder = guid_of(folder_id), content = guid_of(content_id);
  return call_once(registered,
                   [&](swarmelrpc::IFolderManager& s) { return s.RemoveFolder(&folder, folder_path, &content); });
}

fs_progress* progress_block(fs_progress* given, fs_progress& local) {
  if (given != nullptr) return given;
  // Clearing comes first, as it would wipe a callback set before it.
  std::memset(&local, 0, sizeof local);
  local.callback = [](fs_progress*) { return 0; };  // the file store calls it unconditionally
  return &local;
}

}  // namespace swarmelapi
