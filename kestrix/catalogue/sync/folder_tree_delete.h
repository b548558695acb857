// DeleteFolderTree: deletes a game's folder, named in the stored Windows form
// ("D:\mydepot\8006\"), with everything in it.
//
// Contract:
//  - An empty path does nothing and returns 0.
//  - The path must name a folder strictly below a game disk of `drives`: a path without a
//    drive letter, with a ".." component or with a character Windows never allows is refused
//    with 123 (kErrorInvalidName); an unmapped letter with 3; the disk root itself with 5. A
//    refusal is decided before anything is touched.
//  - The walk never follows a symbolic link: links (at any depth, the folder itself included)
//    are never entered. A link inside the tree is removed as an entry; a path whose folders
//    below the disk (or the folder itself) are links is refused with 5.
//  - Read-only folders inside the tree are made writable for their owner so their entries can
//    go; file modes do not matter for deletion here.
//  - A folder that cannot be opened or listed is left whole (2/3 when it does not exist).
//    Entries that cannot be deleted are skipped and the folders above them stay.
//  - Returns 0 when the folder is gone, else the Win32 code of the first failure. Refusals and
//    failures are logged.
// Thread-safety: touches only the file system; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/drive_map.h"

namespace kestrix {

uint32_t DeleteFolderTree(const std::u16string& path, const platform::DriveMap& drives);

}  // namespace kestrix
