// The export that prepares a folder for an update to a newer image: it reuses what is already on
// disk (sectors in place, renamed files, sectors of other files and of the patch file, moved
// sectors), optionally verifies the folder, writes every sector it can into place and leaves the
// new raw image (".fpt") in which every sector now on disk is marked present. The transfer then
// fetches only what is still missing.
//
// Contract (paths UTF-8):
//  - Reads the ".tor" tag file (the new image; accepted only when its digest matches its own
//    ContentId) and the ".fpt.bak" tag file (the previous image); writes the ".fpt" tag file.
//  - mode: bit 0 compare with the previous image, bit 1 shift scan, bit 2 full verification,
//    bit 3 quick verification, bits 4-6 carried to the final status, bits 8-15 the scan's
//    worker count; bits 16-31 ignored.
//  - spare_path: null, empty, or an absolute path on another disk for the work file.
//  - Results: 0; 112 not enough disk space; 13/14/open error of loading the ".tor" (the
//    ".tor", ".fpt.bak", ".crc" and ".crc.old" tag files are then deleted); the Win32 error of
//    creating a folder, opening the work file or reserving memory; 1223 cancelled during
//    verification; the error of writing the ".fpt".
//  - progress: status 112 until the space checks pass, phase 1 (compare, verification), phase 2
//    (apply), finally the run mode. Only verification honours a cancel.
//
// Thread-safety: one call per folder at a time; the callback runs on the calling thread.
#pragma once

#include <cstdint>

#include "swarmelcore/base/fs_export.h"
#include "swarmelcore/base/fs_progress.h"

FS_EXPORT uint32_t fs_CreateUpdateInformation(const char* folder, const char* spare_path, uint32_t mode,
                                              fs_progress* progress);

namespace swarmel {

struct UpdateStats;

// The export, also handing back the run's statistics (for the development tools).
uint32_t create_update_information(const char* folder, const char* spare_path, uint32_t mode,
                                   fs_progress* progress, UpdateStats* stats_out);

// The worker count of the last call (bits 8-15 of its mode), process-wide.
uint32_t update_scan_workers();

}  // namespace swarmel
