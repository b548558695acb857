// The exports that close a folder update and open an existing folder: commit (seal the image:
// new ContentId, container and raw image), import (read the ContentId and the byte totals), and
// deletion of every file and folder below the folder that its image does not list.
// Paths are UTF-8. Results are Win32 codes: 0, or the load error of the folder's ".fpt" (13, 14 or
// the open error), or the error of writing a tag file.
// Thread-safety: each call runs on the caller's thread and takes no lock; callers serialise calls
// on one folder.
#pragma once

#include <cstdint>

#include "swarmelcore/base/fs_export.h"
#include "swarmelcore/base/fs_progress.h"

// With content_id_out null: two progress calls (123 files, 1,234,567 bytes), nothing else.
// Otherwise normalises the ".fpt", digests it, writes the ".tor", marks the image complete,
// writes the ".fpt" and deletes the ".crc". A failed write of the ".tor" or of the ".fpt" is the
// result (a failed ".tor" leaves both files as they were). `reserved` is not used.
FS_EXPORT uint32_t fs_CommitUpdate(const char* folder, uint64_t reserved, uint8_t content_id_out[16],
                                   fs_progress* progress);

// content_id_out = the image's ContentId; totals_out = {total bytes, bytes present}.
FS_EXPORT uint32_t fs_import_folder(const char* folder, uint8_t content_id_out[16], uint64_t totals_out[2]);

// Deletes every file and folder below the folder that the image does not list (names compared
// with A-Z folded). Never enters the metadata folder, never follows a symbolic link (an unlisted
// link is removed itself), keeps folders that are not empty. A non-zero callback result ends the
// walk; the result is still 0.
FS_EXPORT uint32_t fs_DeleteObsoleteFiles(const char* folder, fs_progress* progress);
