// Loading a folder's raw image (its ".fpt" tag file) into a torrent object, as every export that
// works on a folder does first.
// Thread-safety: reentrant.
#pragma once

#include <cstdint>
#include <memory>

#include "swarmelcore/image/ctorrent.h"
#include "enginecommon/tag_path.h"

namespace swarmel {

// Returns 0, or the load error (13, 14, the open error), which is also logged.
uint32_t load_folder_image(const TagPath& tag, std::unique_ptr<ctorrent>& out);

}  // namespace swarmel
