// The exports that index a folder: fs_create_torrent and fs_create_torrent_ex describe every
// file below the folder as 32 KiB sectors with their signatures, write the raw image (complete:
// the folder is its own seed) and the container into the folder's metadata folder, and return
// the image digest, the folder's ContentId.
//
// Contract (paths and extensions UTF-8):
//  - Results: 0 with content_id_out set; 4306 when the folder holds no file or only empty
//    files (nothing written but the metadata folder); 1223 when the callback cancelled (no
//    image written, earlier tag files untouched); 183 when one folder holds two names equal
//    after A-Z folding; 1413 when the written image fails validation; 87 for a null argument or
//    an extension holding "/"; otherwise the Win32 error of the failed step (listing the
//    folder, opening or reading a file, writing a tag file).
//  - Files written: <folder>/<tag>/<tag><raw_ext> and <tag><container_ext>, each replaced
//    atomically; on success <tag>.crc, <tag>.tor.bak and <tag>.fpt.bak are deleted.
//  - resource_id and time are stored as their low 32 bits; a time other than 0 also becomes
//    the container's access and modification time.
//  - Progress: a start call, calls by the progress rule while files are read, and an end call
//    after both files are written (none after a cancel or an error). A non-zero callback
//    result cancels.
//  - The reading and hashing run on one thread per core; the output is the same for any count.
//
// Thread-safety: calls on different folders may run concurrently; the callback runs on the
// calling thread only.
#pragma once

#include <cstdint>

#include "swarmelcore/base/fs_export.h"
#include "swarmelcore/base/fs_progress.h"

// fs_create_torrent_ex with ".tor" and ".fpt".
FS_EXPORT uint32_t fs_create_torrent(const char* folder, uint64_t resource_id, uint64_t time,
                                     uint8_t content_id_out[16], fs_progress* progress);

FS_EXPORT uint32_t fs_create_torrent_ex(const char* folder, const char* container_ext, const char* raw_ext,
                                        uint64_t resource_id, uint64_t time, uint8_t content_id_out[16],
                                        fs_progress* progress);
