// Start and stop of the file-store library.
//
// Contract:
//  - fs_start_up() creates the library log anew in "appdata/temp" below the library's folder,
//    named "<program>.swarmelcore.log" (see enginecommon/engine_log_name.h), writes
//    "<program>.swarmelcore start." and returns 0. When the log cannot be created the library
//    runs without it; the result is 0 all the same.
//  - fs_clean_up() releases every folder still open, writes "swarmelcore exit.", closes the log
//    and returns 0. The write-behind thread of an IFolder still open first writes and posts
//    every range it was given; such an IFolder may afterwards only be closed (fs_close_folder
//    returns 0). It must not run while another thread uses or closes an IFolder.
//  - At load the library sets up, in this order, its log, the open-folder map and the buffer
//    pool and random source of swarmelcore/base/library_pools.h; unloading releases them in
//    reverse.
//
// Thread-safety: fs_start_up and fs_clean_up are called once each by the host, not
// concurrently with each other.
#pragma once

#include "swarmelcore/base/fs_export.h"

FS_EXPORT int fs_start_up();
FS_EXPORT int fs_clean_up();
