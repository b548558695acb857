// Opening folders for range I/O: the exports through which the transfer service reaches a
// folder's data (see ifolder.h for the IFolder slots).
//
// Contract:
//  - fs_open_folder(id, folder, state_file, write_behind, writable, out): *out is set to null,
//    then to a new IFolder on success. id is the folder's ContentId; folder its path (UTF-8);
//    state_file a path kept open (created when missing, locked exclusively) while the folder is
//    open writable, or null/empty. All openers of one id share one mapping of the folder's
//    ".fpt"; its mode is that of the first opener. write_behind starts a writer thread (needed
//    for get_wanted_ranges and accept_range) and requires writable. Results: 0; 1413 when the
//    image is empty, too long, invalid or of another id; 110 when another caller's first open
//    of the id failed while this one waited; 87 for write_behind without writable; 32 for a
//    writable open of a folder that is open read-only, or an image or state file another
//    process holds locked; 3 when the image path exceeds 259 characters; else the Win32 error
//    of opening or mapping. A failed first open logs "error(<code>): fs_open_folder(<path><id
//    in hex>)." and leaves the folder not in use.
//  - fs_close_folder(folder): waits until the writer has written and posted every accepted
//    range, closes the object's files, drops the shared state at its last close and frees the
//    object. Returns the folder's remaining open count (0 for null, and for an object whose
//    folder fs_clean_up released already).
//  - fs_release_folder_range(r): returns r->buffer to the block pool and sets it to null; 0.
//  - fs_folder_in_use(id): the open count of id, 0 when it is not open.
//  - Files of the folder are reached only beneath the folder, never through a symbolic link.
//
// Thread-safety: all four may be called from any thread. Closing an IFolder must not race with
// calls on that same object.
#pragma once

#include <cstdint>

#include "swarmelcore/base/fs_export.h"
#include "swarmelcore/folder/ifolder.h"

FS_EXPORT uint32_t fs_open_folder(const uint8_t id[16], const char* folder, const char* state_file,
                                  int write_behind, int writable, IFolder** out);
FS_EXPORT uint32_t fs_close_folder(IFolder* folder);
FS_EXPORT uint32_t fs_release_folder_range(folder_range* r);
FS_EXPORT uint32_t fs_folder_in_use(const uint8_t id[16]);
