/*
 * Loads a folder's raw image in steps, stopping at the first failure.
 */
#include "swarmelcore/image/folder_image.h"

#include "swarmelcore/base/log_error.h"
#include "swarmelcore/image/seal_image.h"
#include "swarmelcore/image/torrent_image.h"

namespace swarmel {

uint32_t load_folder_image(const TagPath& tag, std::unique_ptr<ctorrent>& out) {
  const std::string path = tag.with(".fpt");
  TorrentImage image;
  // Runs before the read, so an image is read only once settling succeeded.
  uint32_t rc = settle_interrupted_seal(tag);
  if (rc == 0) rc = load_torrent_image(path, image);
  if (rc == 0) rc = ctorrent::create(std::move(image), out);
  if (rc != 0) log_error(rc, "load", path);
  return rc;
}

}  // namespace swarmel
