/*
 * Seals a folder's image and hands back its 16-byte content id, reporting progress to the host on
 * the way. The image is loaded, sealed, its .crc companion removed, and only then is the id read
 * from the same image object. progress and its callback must be set on both paths, as they are
 * used unchecked.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/win_error.h"
#include "swarmelcore/base/log_error.h"
#include "swarmelcore/image/folder_image.h"
#include "swarmelcore/image/folder_update_exports.h"
#include "swarmelcore/image/seal_image.h"
#include "enginecommon/tag_path.h"
#include "swarmelcore/image/torrent_format.h"
#include "swarmelcore/image/torrent_image.h"

using namespace swarmel;

namespace {

// Hosts that pass no digest buffer get this fixed progress pair and nothing else.
constexpr uint32_t kDryRunFiles = 123;
constexpr uint64_t kDryRunBytes = 1234567;

}  // namespace

FS_EXPORT uint32_t fs_CommitUpdate(const char* folder, uint64_t /*reserved*/, uint8_t content_id_out[16],
                                   fs_progress* progress) {
  if (content_id_out == nullptr) {
    progress_begin(progress, 2, kDryRunFiles, kDryRunBytes);
    progress->callback(progress);
    progress_finish_counters(progress);
    progress->callback(progress);
    return 0;
  }
  TagPath tag;
  std::unique_ptr<ctorrent> t;
  if (uint32_t rc = TagPath::create(folder, tag)) return rc;
  if (uint32_t rc = load_folder_image(tag, t)) return rc;

  progress_begin(progress, 2, t->get_file_count(), t->get_total_bytes());
  progress->callback(progress);
  progress_finish_counters(progress);

  // An error here or in the loading above returns its code without the closing callback.
  if (uint32_t rc = seal_folder_image(tag, *t)) return rc;
  const std::string crc = tag.with(".crc");
  // A .crc that does not exist is fine. Any other failure is only logged, because the image is
  // already sealed.
  if (::unlink(crc.c_str()) != 0 && errno != ENOENT) log_error(platform::errnoToWin32(errno), "delete", crc);

  t->get_content_id(content_id_out);
  progress->items_done = progress->items_total;
  progress->bytes_done = progress->bytes_total;
  progress->callback(progress);
  return 0;
}
