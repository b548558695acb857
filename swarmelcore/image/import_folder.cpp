#include <memory>

#include "swarmelcore/image/folder_image.h"
#include "swarmelcore/image/folder_update_exports.h"
#include "swarmelcore/image/torrent_format.h"

using namespace swarmel;

FS_EXPORT uint32_t fs_import_folder(const char* folder, uint8_t content_id_out[16], uint64_t totals_out[2]) {
  TagPath tag;
  std::unique_ptr<ctorrent> t;
  if (uint32_t rc = TagPath::create(folder, tag)) return rc;
  if (uint32_t rc = load_folder_image(tag, t)) return rc;
  // Files are ordered largest first: the small files at the end hold their bytes in the image;
  // the data sectors all lie up to the last sector of the last larger file.
  uint64_t present = 0;
  for (uint64_t i = t->get_file_count(); i-- > 0;) {
    ctorrent::vfile& f = t->file_record(i);
    if (f.size() <= kInlineMax) {
      present += f.size();
      continue;
    }
    const uint64_t last = uint64_t{f.first_sector()} + f.sector_count() - 1;
    for (uint64_t j = 0; j <= last; ++j)
      if (t->sector_record(j).is_present()) present += t->sector_record(j).length();
    break;
  }
  totals_out[0] = t->get_total_bytes();
  totals_out[1] = present;
  t->get_content_id(content_id_out);
  return 0;
}
