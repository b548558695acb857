// Sealing a folder's image: the one sequence that gives a folder a new ContentId. The image is
// normalised and digested, its container written, then the image is marked complete and
// written as the raw image. A failed container write leaves both tag files as they were, and
// nothing is written while a folder has the raw image open (32).
// Thread-safety: reentrant; callers serialise work on one folder.
#pragma once

#include <cstdint>
#include <string_view>

#include "swarmelcore/image/ctorrent.h"
#include "swarmelcore/image/tag_path.h"

namespace swarmel {

// Returns 0 or the Win32 error of the failed write (logged).
uint32_t seal_folder_image(const TagPath& tag, ctorrent& image, std::string_view container_ext = ".tor",
                           std::string_view raw_ext = ".fpt");

}  // namespace swarmel
