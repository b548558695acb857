/*
 * Joins a folder's long-form root, the metadata tag and an extension into one UTF-8 path. The
 * output is cleared first and set last, so a refused root or an overlong path leaves it empty.
 */
#include "swarmelsrv/transfer/metadata_files.h"

#include "enginecommon/make_long_path.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "swarmelcore/image/torrent_format.h"

namespace swarmelsrv {

uint32_t metadataFilePath(std::u16string_view folderRoot, MetadataFile file, std::string& utf8Path) {
  utf8Path.clear();
  if (folderRoot.empty()) return platform::kErrorPathNotFound;
  std::u16string root;
  if (uint32_t rc = make_long_path(folderRoot, root)) return rc;
  const char* ext = ".tor";
  switch (file) {
    case MetadataFile::kTorrent: ext = ".tor"; break;
    case MetadataFile::kChecksums: ext = ".crc"; break;
    case MetadataFile::kTorrentDownload: ext = ".tor.download"; break;
    case MetadataFile::kChecksumsOld: ext = ".crc.old"; break;
    case MetadataFile::kTorrentBackup: ext = ".tor.bak"; break;
  }
  std::string tail = std::string(swarmel::kMetadataTag) + "/" + swarmel::kMetadataTag + ext;
  // Measured before conversion, in UTF-16 units; the tail is plain ASCII, so its byte count equals
  // its unit count.
  if (root.size() + tail.size() > kLongPathMaxUnits) return platform::kErrorFilenameExceedRange;
  utf8Path = platform::utf16ToUtf8(root) + tail;
  return 0;
}

}  // namespace swarmelsrv
