// corvane_interface::CreateFolderTorrent and ImportFolder: a folder that is already whole on
// this machine gets its image (made or read by the file store) and is added to the service
// under this library's owner tag, replacing what the service held under its FolderId.
#include <ctime>

#include "platform/win_error.h"
#include "swarmelapi/service/service_connection.h"
#include "swarmelapi/torrent/torrent_string.h"
#include "swarmelapi/workflow/folder_path.h"
#include "swarmelapi/workflow/workflow_support.h"
#include "swarmelcore/create/creation_exports.h"
#include "swarmelcore/image/folder_update_exports.h"

namespace swarmelapi {

namespace {
// Returned for a null folder_id, which is tested only after the guard, so a call the guard refuses
// gets the guard's code even when the id is null too.
constexpr int kNullArgument = static_cast<int>(platform::kErrorInvalidParameter);
}  // namespace

// Drops the service's entry, has the file store build the image, then adds the folder under the
// ContentId the store filled in. An error after the removal leaves the folder out of the service,
// so the path and its BSTR are prepared before it.
int corvane_class::CreateFolderTorrent(const corvane_id* folder_id, const char16_t* folder_path, uint64_t time_stamp,
                                       int use_time_stamp, const char16_t*, char16_t* torrent_string_out,
                                       fs_progress* progress) {
  corvane_class* registered = nullptr;
  if (const int rc = guard_enter(this, &registered)) return rc;
  if (folder_id == nullptr) return kNullArgument;
  FolderPathText path;
  if (const uint32_t rc = folder_path_text(folder_path, path)) return static_cast<int>(rc);
  platform::BstrPtr path_bstr;
  if (const int rc = bstr_of(path.wide, path_bstr)) return rc;

  // A result of 2 is let through: on a first creation the service has no entry to remove.
  if (const int rc = remove_folder(*registered, *folder_id, path_bstr.get(), corvane_id{}); rc != 0 && rc != 2)
    return rc;
  // The string and the service get this stamp, while the store gets 0 unless use_time_stamp is
  // set.
  const uint64_t stamp = torrent_time_stamp(time_stamp);
  fs_progress local;
  // bytes_total is read from this block after the build, so a block is needed even when the caller
  // passes no progress.
  fs_progress* block = progress_block(progress, local);
  corvane_id content{};
  if (const uint32_t rc = fs_create_torrent(path.utf8.c_str(), resource_id_of(*folder_id),
                                            use_time_stamp ? stamp : 0, content.bytes, block))
    return static_cast<int>(rc);
  if (torrent_string_out != nullptr) combine_torrent_string(*folder_id, stamp, content, torrent_string_out);
  // The service receives the low 32 bits of the stamp; the string was handed the full value.
  return add_folder(*registered, *folder_id, content, block->bytes_total, static_cast<uint32_t>(stamp),
                    path_bstr.get(), 0);
}

int corvane_class::ImportFolder(const corvane_id* folder_id, const char16_t* folder_path, const char16_t*,
                                char16_t* torrent_string_out) {
  corvane_class* registered = nullptr;
  if (const int rc = guard_enter(this, &registered)) return rc;
  if (folder_id == nullptr) return kNullArgument;
  FolderPathText path;
  if (const uint32_t rc = folder_path_text(folder_path, path)) return static_cast<int>(rc);
  platform::BstrPtr path_bstr;
  if (const int rc = bstr_of(path.wide, path_bstr)) return rc;

  if (const int rc = remove_folder(*registered, *folder_id, path_bstr.get(), corvane_id{}); rc != 0 && rc != 2)
    return rc;
  corvane_id content{};
  uint64_t totals[2] = {0, 0};  // total bytes, bytes present
  if (const uint32_t rc = fs_import_folder(path.utf8.c_str(), content.bytes, totals)) return static_cast<int>(rc);
  const uint64_t stamp = static_cast<uint64_t>(std::time(nullptr));
  // With totals {140000, 140000} the folder is added with 140000 and nothing is fetched. With
  // {140000, 90000} it is added with 0, and BeginFolderDownload gets the total 140000 and the
  // missing 50000.
  const bool whole = totals[1] >= totals[0];
  if (const int rc = add_folder(*registered, *folder_id, content, whole ? totals[0] : 0,
                                static_cast<uint32_t>(stamp), path_bstr.get(), 0))
    return rc;
  int result = 0;
  if (!whole) {
    const swarmelrpc::Guid id = guid_of(*folder_id);
    result = call_once(*registered, [&](swarmelrpc::IFolderManager& s) {
      return s.BeginFolderDownload(&id, totals[0], totals[0] - totals[1], 0);
    });
  }
  // Reached also when BeginFolderDownload failed: the folder is already added by then, so its
  // string is still written and the error returned beside it.
  if (torrent_string_out != nullptr) combine_torrent_string(*folder_id, stamp, content, torrent_string_out);
  return result;
}

}  // namespace swarmelapi
