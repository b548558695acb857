/*
 * Loads image files or container bytes into CTorrent objects and writes them back out. A loader
 * fills a local TorrentImage, which ctorrent::create takes over by move; the caller then owns the
 * object until fs_close_torrent. Saving and compressing read the image back from the object, while
 * the check frees its own object on return.
 */
#include "swarmelcore/image/torrent_exports.h"

#include <zlib.h>

#include <cstring>
#include <memory>

#include "swarmelcore/image/ctorrent.h"
#include "swarmelcore/image/torrent_format.h"
#include "swarmelcore/image/torrent_image.h"

using swarmel::ctorrent;
using swarmel::TorrentImage;

namespace {

// image is a reference, so the body sees what the loader filled in, whichever argument is
// evaluated first. *out is written only on success and otherwise keeps the null its callers
// stored.
uint32_t wrap(uint32_t rc, TorrentImage& image, CTorrent** out) {
  if (rc != 0) return rc;
  std::unique_ptr<ctorrent> t;
  rc = ctorrent::create(std::move(image), t);
  if (rc == 0) *out = t.release();
  return rc;
}

}  // namespace

FS_EXPORT uint32_t fs_open_torrent(const char* path, CTorrent** out) {
  *out = nullptr;
  TorrentImage image;
  return wrap(swarmel::load_torrent_image(path, image), image, out);
}

FS_EXPORT uint32_t fs_close_torrent(CTorrent* torrent) {
  delete torrent;
  return 0;
}

FS_EXPORT uint32_t fs_decompress_torrent(const void* data, uint64_t size, CTorrent** out) {
  *out = nullptr;
  TorrentImage image;
  return wrap(swarmel::torrent_image_from_container(static_cast<const uint8_t*>(data), size, image),
              image, out);
}

FS_EXPORT int fs_compress_torrent(CTorrent* torrent, void* out, uint32_t capacity) {
  auto* t = static_cast<ctorrent*>(torrent);
  uint32_t length = 0;
  return swarmel::build_torrent_container(t->image(), t->get_image_length(),
                                          static_cast<uint8_t*>(out), capacity, &length);
}

FS_EXPORT uint32_t fs_save_torrent(const char* path, CTorrent* torrent) {
  if (torrent == nullptr) return swarmel::kErrorInvalidData;
  return swarmel::save_raw_image(path, static_cast<ctorrent*>(torrent)->image());
}

FS_EXPORT uint32_t fs_check_torrent(const char* path, const uint8_t id[16]) {
  TorrentImage image;
  if (const uint32_t rc = swarmel::load_torrent_image(path, image)) return rc;
  std::unique_ptr<swarmel::ctorrent> torrent;
  if (const uint32_t rc = swarmel::ctorrent::create(std::move(image), torrent)) return rc;
  // This ties the content to the id in the image; the comparison below ties that id to the
  // requested one.
  if (!swarmel::digest_matches(*torrent)) return swarmel::kErrorInvalidData;
  return std::memcmp(torrent->image(), id, 16) == 0 ? 0 : swarmel::kErrorInvalidData;
}
