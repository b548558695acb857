// Reading and writing image files: a loaded, validated image held in one buffer, loaded from a
// file in either form (raw ".fpt" or container ".tor"), and the two ways of saving it.
//
// Contract: a TorrentImage returned with result 0 has passed validate_torrent_image; its bytes
// may then be changed only in the fields that lie outside the validation (state words, sector
// flags, bytes 0-31, the run-time bytes of sector records). Paths are UTF-8.
// Thread-safety: free functions; a TorrentImage is not shared without the caller's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace swarmel {

struct TorrentImage {
  std::vector<uint8_t> bytes;  // the image; its size is the validated length
  uint32_t file_table = 0;     // position of the first file record
};

// Reads an image file of either form into `out`. Returns 0, 13 (size outside 96..0x76543210,
// damaged container, failed validation), 14 (no memory), or the Win32 error of opening it.
uint32_t load_torrent_image(const std::string& path, TorrentImage& out);

// The part of the loader after reading: `file` holds the whole file. Returns 0, 13 or 14.
uint32_t torrent_image_from_file_bytes(std::vector<uint8_t>&& file, TorrentImage& out);

// Builds an image from container bytes in memory, inflating into raw_size rounded up to 4,096.
// Returns 0, 13 (not a container, damaged stream, failed validation) or 14.
uint32_t torrent_image_from_container(const uint8_t* data, uint64_t size, TorrentImage& out);

// Exclusive hold of a raw image file against the open folders, which hold a shared lock on the
// ".fpt" they map. take() returns 0 (also when there is no file yet), 32 while a folder has the
// file open, or the Win32 error. The hold ends with the object.
class RawImageHold {
 public:
  RawImageHold() = default;
  ~RawImageHold();
  RawImageHold(const RawImageHold&) = delete;
  RawImageHold& operator=(const RawImageHold&) = delete;
  uint32_t take(const std::string& path);

 private:
  int fd_ = -1;
};

// Writes the raw image (bytes 0..E, then zeros up to a multiple of 4,096) to `path`, replacing
// the file atomically, under a RawImageHold of its own unless the caller passes the one it has
// taken for `path`. Returns 0, 32 while an open folder holds the file, or the Win32 error.
uint32_t save_raw_image(const std::string& path, const uint8_t* image, const RawImageHold* held = nullptr);

// Writes the container of the image (header, stream, 8 zero bytes) to `path`, replacing the
// file atomically. Returns 0, 14 when compression has no memory, or the Win32 error.
uint32_t save_container(const std::string& path, const uint8_t* image);

}  // namespace swarmel
