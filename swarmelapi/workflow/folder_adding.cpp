// corvane_interface::AddFolderFromTorrentString: a folder to be fetched from the peers. The
// tag files of the version on disk are kept aside first (".tor" -> ".tor.bak", ".crc" ->
// ".crc.old", ".fpt" -> ".fpt.bak"), so that the update planning finds the previous image.
// The folder, the write test and the string are checked before the guard: a host learns of a
// bad string or an unwritable folder on any thread.
#include "enginecommon/log_writer.h"
#include "platform/win_error.h"
#include "swarmelapi/service/service_connection.h"
#include "swarmelapi/torrent/torrent_string.h"
#include "swarmelapi/workflow/folder_path.h"
#include "swarmelapi/workflow/metadata_files.h"
#include "swarmelapi/workflow/workflow_support.h"

namespace swarmelapi {

namespace {

// Results ignored: a ".tor" or ".crc" that stays only costs the planning its reuse.
void keep_previous_container(const MetadataFolder& meta) {
  if (!meta.exists(".tor") || meta.make_normal(".tor") != 0) return;
  meta.make_normal(".tor.bak");
  meta.remove(".tor.bak");
  meta.move(".tor", ".tor.bak");
  meta.make_normal(".crc");
  meta.make_normal(".crc.old");
  meta.remove(".crc.old");
  meta.move(".crc", ".crc.old");
}

// The error of dropping or moving ".fpt" (0 when it went, or was not there to go).
uint32_t keep_previous_image(const MetadataFolder& meta) {
  meta.make_normal(".fpt");
  if (!meta.exists(".fpt")) return 0;
  return meta.exists(".fpt.bak") ? meta.remove(".fpt") : meta.move(".fpt", ".fpt.bak");
}

}  // namespace

int corvane_class::AddFolderFromTorrentString(const char16_t* torrent_string, const char16_t*,
                                              const char16_t* folder_path, const char16_t*, uint32_t priority,
                                              corvane_id* folder_id_out) {
  if (torrent_string == nullptr || folder_id_out == nullptr) return static_cast<int>(platform::kErrorInvalidParameter);
  FolderPathText path;
  if (const uint32_t rc = folder_path_text(folder_path, path)) return static_cast<int>(rc);
  platform::BstrPtr path_bstr;
  if (const int rc = bstr_of(path.wide, path_bstr)) return rc;
  MetadataFolder meta;
  if (const uint32_t rc = MetadataFolder::create(path, meta)) return static_cast<int>(rc);
  if (const uint32_t rc = meta.write_test()) return static_cast<int>(rc);
  uint64_t time_stamp = 0;
  corvane_id content{};
  if (const int rc = crack_torrent_string(torrent_string, *folder_id_out, time_stamp, content)) return rc;

  corvane_class* registered = nullptr;
  if (const int rc = guard_enter(this, &registered)) return rc;
  if (const int rc = remove_folder(*registered, *folder_id_out, path_bstr.get(), content); rc != 0 && rc != 2)
    return rc;
  keep_previous_container(meta);
  const uint32_t kept = keep_previous_image(meta);
  if (meta.exists(".fpt")) {
    // The service holds the image open: only its restart lets go of it.
    registered->StopService();
    log_printf(2, "cannot rename ftp, restart corvane.\r\n");
    connect_service(*registered);
    // Never a success: nothing was added.
    return static_cast<int>(kept != 0 ? kept : platform::kErrorAccessDenied);
  }
  return add_folder(*registered, *folder_id_out, content, 0, static_cast<uint32_t>(time_stamp), path_bstr.get(),
                    priority);
}

}  // namespace swarmelapi
