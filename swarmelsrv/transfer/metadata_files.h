// Paths of the files the peer protocol touches in a folder's metadata folder: the folder root,
// then "a17e3c95d20b4f68e91c7d04b6a25f3e/", then the same 32 digits and an extension:
//   kTorrent ".tor", kChecksums ".crc", kTorrentDownload ".tor.download",
//   kChecksumsOld ".crc.old", kTorrentBackup ".tor.bak".
// The root takes the engine's long-path form (a "/" added when missing); a root longer than 503
// UTF-16 units, or a whole path longer than that, is refused with 206 instead of being cut. An
// empty root is refused with 3. The result is UTF-8.
//
// Thread-safety: pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace swarmelsrv {

enum class MetadataFile { kTorrent, kChecksums, kTorrentDownload, kChecksumsOld, kTorrentBackup };

uint32_t metadataFilePath(std::u16string_view folderRoot, MetadataFile file, std::string& utf8Path);

}  // namespace swarmelsrv
