/*
 * Finds the file that covers an image sector by walking the container's file list and summing
 * sector counts. The container is opened and closed within each call, so nothing is cached.
 */
#include "swarmelsrv/transfer/sector_file.h"

#include <algorithm>

#include "platform/text.h"
#include "swarmelcore/image/torrent.h"
#include "swarmelcore/image/torrent_exports.h"
#include "swarmelsrv/transfer/metadata_files.h"

namespace swarmelsrv {

std::string sectorFile(const std::u16string& root, uint32_t sector) {
  std::string container;
  if (metadataFilePath(root, MetadataFile::kTorrent, container) != 0) return {};
  CTorrent* t = nullptr;
  if (fs_open_torrent(container.c_str(), &t) != 0 || !t) return {};
  // The running sum below is a sector number only if the files are visited in sector order.
  t->sort_files_by_sector();
  std::string found;
  uint64_t first = 0;
  for (uint64_t i = 0; i < t->get_file_count(); ++i) {
    CTorrent::torrent_file* f = t->file_at(i);
    const uint64_t count = f->sector_count();
    // With counts 3, 0 and 2, sector 3 passes over the empty second file, since 3 < 3 + 0 is
    // false, and lands in the third.
    if (sector >= first && sector < first + count) {
      char16_t path[1008] = {};
      found = platform::utf16ToUtf8(f->full_path(path));
      std::replace(found.begin(), found.end(), '\\', '/');
      break;
    }
    first += count;
  }
  fs_close_torrent(t);
  return found;
}

}  // namespace swarmelsrv
