// The torrent exports of libswarmelcore.so: load an image file or container bytes into a
// CTorrent, free it, produce its container into a buffer, save its raw form.
// Paths are UTF-8. Results are Win32 codes (0 success, 13 invalid data, 14 no memory, or the
// error of the file operation) unless said otherwise.
// Thread-safety: each call works on its own object; an object is not shared while it is saved,
// compressed or closed.
#pragma once

#include <cstdint>

#include "swarmelcore/base/fs_export.h"
#include "swarmelcore/image/torrent.h"

// Loads an image file of either form (".fpt" or ".tor"); *out is null on failure.
FS_EXPORT uint32_t fs_open_torrent(const char* path, CTorrent** out);
// Frees an object (null accepted); always 0.
FS_EXPORT uint32_t fs_close_torrent(CTorrent* torrent);
// Builds an object from container bytes in memory; 13 when the bytes are not a valid container.
FS_EXPORT uint32_t fs_decompress_torrent(const void* data, uint64_t size, CTorrent** out);
// Writes the container of the object's image into out (capacity bytes): 0, or the negative zlib
// code (-5 when the room is too small, also for a capacity below 16). The container's length is
// 16 + packed size (bytes 12-15); nothing is written behind the stream.
FS_EXPORT int fs_compress_torrent(CTorrent* torrent, void* out, uint32_t capacity);
// Writes the raw image (padded to 4,096 bytes) to path, replacing the file atomically; 13 for a
// null object.
FS_EXPORT uint32_t fs_save_torrent(const char* path, CTorrent* torrent);
// Whether the image file at path (either form) is the image `id` names: it loads and validates,
// its digest over the normalised image equals its own ContentId, and that ContentId is `id`.
// 0 when it is; 13 when the bytes are no image, the digest differs or the id is another; 14,
// or the error of opening the file. A container fetched from a peer is checked so before use.
FS_EXPORT uint32_t fs_check_torrent(const char* path, const uint8_t id[16]);
