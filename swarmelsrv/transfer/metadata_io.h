// Reading and writing the files of a folder's metadata folder (metadata_files.h names them)
// for a peer: every file is opened beneath the folder root, through the metadata folder, without
// following a symbolic link anywhere below the root (openat2 RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS), so a link planted in the folder cannot make the server read or write
// another file. The root itself is the configured folder and is resolved as given.
//
// Contract (results are Win32 codes; 2/3 when missing, 1921 for a link on the way, 206/3 for a
// root the engine cannot name):
//  - openMetadata(root, file, flags, fd): *fd an open descriptor (O_CLOEXEC added), or -1.
//  - readMetadata(root, file, maxBytes, out): the file whole into out; 223 when it holds more
//    than maxBytes (out empty then). Nothing is allocated beyond the file's size and maxBytes.
//  - replaceMetadata(root, file, data): the file holds exactly data afterwards, written through
//    a temporary file in the metadata folder (mode 0666 less the umask: readable and writable
//    by others, as the file is shared with the client library), synced and renamed over it.
//    On failure the temporary file is removed and the old file stays.
//
// Thread-safety: pure functions on the caller's buffers; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "swarmelsrv/transfer/metadata_files.h"

namespace swarmelsrv {

uint32_t openMetadata(std::u16string_view root, MetadataFile file, int flags, int* fd);
uint32_t readMetadata(std::u16string_view root, MetadataFile file, uint64_t maxBytes, std::vector<uint8_t>& out);
uint32_t replaceMetadata(std::u16string_view root, MetadataFile file, const std::vector<uint8_t>& data);

}  // namespace swarmelsrv
