// corvane_interface::CreateUpdateInformation, CommitFolderUpdate and DeleteObsoleteFiles: the
// update of a folder to a newly fetched image, over the folder's record in the service.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "enginecommon/log_writer.h"
#include "platform/little_endian.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "swarmelapi/config/library_state.h"
#include "swarmelapi/folderinfo/folder_record.h"
#include "swarmelapi/service/folder_record_fetch.h"
#include "swarmelapi/service/service_connection.h"
#include "swarmelapi/torrent/torrent_string.h"
#include "swarmelapi/workflow/folder_path.h"
#include "swarmelapi/workflow/metadata_files.h"
#include "swarmelapi/workflow/workflow_support.h"
#include "swarmelcore/image/folder_update_exports.h"
#include "swarmelcore/image/torrent_exports.h"
#include "swarmelcore/update/update_exports.h"

namespace swarmelapi {

namespace {

constexpr int kNullArgument = static_cast<int>(platform::kErrorInvalidParameter);
// Returned when the folder's recorded status does not allow the requested step.
constexpr int kWrongStatus = 5023;
constexpr int kImageNotBuilt = 512;
constexpr uint32_t kUnverifiedModes = 0xC;  // full or quick verification: any status will do
// CommitFolderUpdate takes a string pointer at or below this value as no buffer, so small integers
// passed in place of a pointer are never written through.
constexpr uintptr_t kLowestBuffer = 0x123456;
constexpr size_t kMaxRootChars = 504;

// The fields of a folder record the workflows use.
struct FolderRecord {
  // Copies, not pointers into the fetched block, because enter_with_record releases that block on
  // return.
  corvane_id content_id{};
  uint8_t status = 0;
  uint32_t time_stamp = 0;
  std::u16string root;
};

FolderRecord read_record(const platform::BstrPtr& block) {
  const auto* rec = reinterpret_cast<const uint8_t*>(block.get());
  FolderRecord r;
  std::memcpy(r.content_id.bytes, rec + record::kContentId, sizeof r.content_id.bytes);
  r.status = rec[record::kStatus];
  r.time_stamp = platform::loadU32(rec + record::kTimeStamp);
  // The record gives the root's length in bytes: 40 bytes are 20 units. The cap bounds the read
  // however large the stored length is, and NULs counted in the length are stripped below.
  const size_t chars = std::min<size_t>(platform::loadU16(rec + record::kRootByteLen) / 2, kMaxRootChars);
  const uint8_t* text = rec + record_texts(rec).root;
  r.root.resize(chars);
  for (size_t i = 0; i < chars; ++i) r.root[i] = static_cast<char16_t>(platform::loadU16(text + 2 * i));
  while (!r.root.empty() && r.root.back() == 0) r.root.pop_back();
  return r;
}

// The guard, then the folder's record (with retry).
int enter_with_record(corvane_class* object, const corvane_id* folder_id, corvane_class** registered,
                      FolderRecord& out) {
  // The guard comes first because it supplies the registered object through which the record is
  // fetched.
  if (const int rc = guard_enter(object, registered)) return rc;
  if (folder_id == nullptr) return kNullArgument;
  platform::BstrPtr block;
  if (const int rc = fetch_folder_record(**registered, *folder_id, block)) return rc;
  out = read_record(block);
  return 0;
}

// The update work file: "<temp directory>/<FolderId as 32 hex digits>.tmp", empty without one.
std::string work_file_text(const corvane_id& folder_id) {
  const std::optional<std::u16string> dir = temp_directory();
  if (!dir || dir->empty()) return {};
  FolderPathText temp;
  // A temp directory that breaks the folder path rules counts as none, and the caller then passes
  // an empty work file name on.
  if (folder_path_text(*dir, temp) != 0) return {};
  // utf8 already ends with "/", so the digits follow directly. A FolderId holding "8006" and
  // twelve zero bytes gives "38303036", 24 zeros and ".tmp".
  std::string text = temp.utf8;
  char hex[3];
  for (uint8_t b : folder_id.bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    text += hex;
  }
  return text + ".tmp";
}

int stop_folder(corvane_class& registered, const corvane_id& folder_id) {
  const swarmelrpc::Guid id = guid_of(folder_id);
  return call_once(registered, [&](swarmelrpc::IFolderManager& s) { return s.StopFolder(&id); });
}

}  // namespace

// Stops the folder, checks its container against the record and lets the file store plan the
// update. The record is read before the stop, so the status judged below is the one the folder had
// when the call came in.
int corvane_class::CreateUpdateInformation(const corvane_id* folder_id, uint32_t mode, fs_progress* progress) {
  corvane_class* registered = nullptr;
  FolderRecord record;
  if (const int rc = enter_with_record(this, folder_id, &registered, record)) return rc;
  if (const int rc = stop_folder(*registered, *folder_id)) return rc;
  // Only the low three status bits count here. Mode 1 has neither bit of 0xC and needs
  // kTorrentReady; modes 4 and 9 each have one and skip the test.
  if ((mode & kUnverifiedModes) == 0 && (record.status & 7) != swarmelrpc::kTorrentReady) return kWrongStatus;
  FolderPathText root;
  if (const uint32_t rc = folder_path_text(record.root, root)) return static_cast<int>(rc);
  // The fetched container must be the one the service's record names: planning from another
  // folder's image would rewrite this folder after it.
  if (const uint32_t rc = fs_check_torrent(root.tag.with(".tor").c_str(), record.content_id.bytes)) {
    log_printf(2, "the torrent of %s is not the folder's: %u.\r\n", root.utf8.c_str(), rc);
    return static_cast<int>(rc);
  }
  const std::string work_file = work_file_text(*folder_id);
  // The find setting sits above the mode's low byte: find 1 with mode 4 gives 0x104.
  const uint32_t flags = static_cast<uint32_t>(api_settings().find * 256) | mode;
  fs_progress local;
  fs_progress* block = progress_block(progress, local);
  const uint32_t result = fs_CreateUpdateInformation(root.utf8.c_str(), work_file.c_str(), flags, block);
  // Returns before the cleanup so that ".tor.bak" is still there when the host frees space and
  // plans again. The result and the block's status must both say disk full; otherwise the cleanup
  // runs.
  if (result == platform::kErrorDiskFull && block->status == static_cast<int32_t>(platform::kErrorDiskFull))
    return static_cast<int>(result);
  MetadataFolder meta;
  // Done for other failures of the planning as well. Errors of the cleanup are ignored and the
  // planning's result is what the caller gets.
  if (MetadataFolder::open(root, meta) == 0) {
    meta.make_normal(".tor.bak");
    meta.remove(".tor.bak");
  }
  // The service is restarted, as when an image cannot be moved aside in
  // AddFolderFromTorrentString, but 512 is still returned: the host has to call again.
  if (result == kImageNotBuilt) {
    registered->StopService();
    log_printf(2, "cannot create new ftp, restart swarmelsrv.\r\n");
    connect_service(*registered);
  }
  return static_cast<int>(result);
}

// With a buffer the folder is removed, committed and added again, and a new string is written.
// Without one it is stopped, committed and marked finished in place, keeping its service entry and
// ContentId.
int corvane_class::CommitFolderUpdate(const corvane_id* folder_id, char16_t* torrent_string_out,
                                      fs_progress* progress) {
  corvane_class* registered = nullptr;
  FolderRecord record;
  if (const int rc = enter_with_record(this, folder_id, &registered, record)) return rc;
  if ((record.status & 7) != swarmelrpc::kFolderDownloadingFinished) return kWrongStatus;
  FolderPathText root;
  if (const uint32_t rc = folder_path_text(record.root, root)) return static_cast<int>(rc);
  platform::BstrPtr root_bstr;
  if (const int rc = bstr_of(root.wide, root_bstr)) return rc;
  fs_progress local;
  fs_progress* block = progress_block(progress, local);

  if (reinterpret_cast<uintptr_t>(torrent_string_out) > kLowestBuffer) {
    // Unlike in the creation workflows, 2 is an error here: the record was read from the service
    // moments ago.
    if (const int rc = remove_folder(*registered, *folder_id, root_bstr.get(), record.content_id)) return rc;
    // Starts as the recorded ContentId and is passed to the commit as its buffer; the string and
    // the new entry use what it holds afterwards.
    corvane_id content = record.content_id;
    if (const uint32_t rc = fs_CommitUpdate(root.utf8.c_str(), 0, content.bytes, block)) return static_cast<int>(rc);
    combine_torrent_string(*folder_id, record.time_stamp, content, torrent_string_out);
    return add_folder(*registered, *folder_id, content, block->bytes_total, record.time_stamp, root_bstr.get(), 0);
  }
  if (const int rc = stop_folder(*registered, *folder_id)) return rc;
  if (const uint32_t rc = fs_CommitUpdate(root.utf8.c_str(), 0, nullptr, block)) return static_cast<int>(rc);
  const swarmelrpc::Guid id = guid_of(*folder_id);
  return call_once(*registered, [&](swarmelrpc::IFolderManager& s) { return s.EndFolderDownload(&id); });
}

int corvane_class::DeleteObsoleteFiles(const corvane_id* folder_id, fs_progress* progress) {
  corvane_class* registered = nullptr;
  FolderRecord record;
  if (const int rc = enter_with_record(this, folder_id, &registered, record)) return rc;
  // The whole status byte is compared, without the mask of 7 used elsewhere: 12 & 7 is 4 and would
  // pass for completed, but 12 itself is refused.
  if (record.status != swarmelrpc::kFolderCompleted) return kWrongStatus;
  FolderPathText root;
  if (const uint32_t rc = folder_path_text(record.root, root)) return static_cast<int>(rc);
  fs_progress local;
  const uint32_t rc = fs_DeleteObsoleteFiles(root.utf8.c_str(), progress_block(progress, local));
  // A failed deletion is only logged; the folder is complete either way, so the caller gets 0.
  if (rc != 0) log_printf(2, "cannot delete the obsolete files of %s: %u.\r\n", root.utf8.c_str(), rc);
  return 0;
}

}  // namespace swarmelapi
