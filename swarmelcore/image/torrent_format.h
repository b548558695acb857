// Layout of the torrent image (raw form, ".fpt") and of its container (compressed form, ".tor"),
// and the operations every reader and writer of them shares: validation, container recognition,
// the table checksum, the content digest, inflate and deflate.
//
// Raw image: 80-byte header, 40-byte sector records, 32-byte file records, string offset table,
// 8-byte string trailer, folder strings, file names (UTF-16LE, NUL-terminated), zero padding to a
// multiple of 8. E = file_table_offset + tables_length is its logical end. A saved file is padded
// with zeros up to a multiple of 4,096. Container: magic, CRC-32C, raw size, packed size (16
// bytes), then a zlib stream of image bytes 0..E.
//
// Contract: images arrive from peers. Nothing here trusts a size, count or offset read from the
// bytes before checking it against the buffer, all position arithmetic is 64-bit, and no value
// read from the bytes sizes an allocation beyond the input's own length and a named cap.
// Thread-safety: free functions over caller buffers; safe on any thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "enginecommon/tag_path.h"
#include "platform/little_endian.h"
#include "platform/win_error.h"

namespace swarmel {

static_assert(std::endian::native == std::endian::little, "image fields are read in host order");

inline constexpr uint32_t kTorrentMagic = 0x06A62820;
inline constexpr uint32_t kImageHeaderSize = 80;
inline constexpr uint32_t kSectorRecordSize = 40;
inline constexpr uint32_t kFileRecordSize = 32;
inline constexpr uint32_t kStringTrailerSize = 8;
inline constexpr uint32_t kContainerHeaderSize = 16;
// Bytes behind the stream in a container file (not in a container produced into a buffer).
inline constexpr uint32_t kContainerFileTail = 8;
inline constexpr uint32_t kSectorBytes = 32768;
// Files (and last sectors) of this size or less keep their bytes inside the sector record.
inline constexpr uint32_t kInlineMax = 36;
inline constexpr uint32_t kSavedImageAlign = 4096;
// Bounds of an image file on disk, and of any image after inflate.
inline constexpr uint64_t kMinImageFileBytes = 96;
inline constexpr uint64_t kMaxImageBytes = 0x76543210;
// deflate never expands data by more than this factor; a container claiming more is forged.
inline constexpr uint64_t kMaxInflateRatio = 1032;
// Longest folder string and longest file name, in UTF-16 units.
inline constexpr uint32_t kMaxStringChars = 503;
// Name of the metadata folder inside a folder, and of its tag files (shared with the client library).
using ::kMetadataTag;

// Win32 results of the image operations.
inline constexpr uint32_t kErrorInvalidData = platform::kErrorInvalidData;
inline constexpr uint32_t kErrorNoMemory = platform::kErrorOutOfMemory;

// Sector flags (byte 38 of a sector record).
inline constexpr uint8_t kSectorPresent = 0x80;
inline constexpr uint8_t kSectorCompressible = 0x40;
inline constexpr uint8_t kSectorFewValues = 0x20;
inline constexpr uint8_t kSectorMoved = 0x10;
inline constexpr uint8_t kSectorStaged = 0x08;
inline constexpr uint8_t kSectorPatch = 0x04;
// state_word of a file not yet complete (bits 28-31 set).
inline constexpr uint32_t kStateNotFinal = 0xF0000000;

namespace header {
inline constexpr uint32_t kContentId = 0, kPlanningBytes = 16, kMagic = 32, kCreatedTime = 36,
                          kResourceId = 40, kTableCrc = 44, kFileTableOffset = 48,
                          kTablesLength = 52, kTotalBytes = 56, kFileCount = 64, kStringCount = 68,
                          kLastDataSector = 72, kSectorCount = 76;
// The digest covers bytes from here up to E.
inline constexpr uint32_t kDigestStart = 32;
}  // namespace header
namespace sector_rec {
inline constexpr uint32_t kSignature = 0, kFingerprint = 16, kLengthWord = 36, kFlags = 38,
                          kPeriod = 39;
inline constexpr uint32_t kLengthMask = 0x1FFFF;
}  // namespace sector_rec
namespace file_rec {
inline constexpr uint32_t kFirstSector = 0, kStateWord = 4, kSize = 8, kMtime = 16,
                          kAttributes = 20, kDirOffset = 24, kNameOffset = 28;
}  // namespace file_rec
namespace container {
inline constexpr uint32_t kMagic = 0, kCrc = 4, kRawSize = 8, kPackedSize = 12;
}  // namespace container

inline uint16_t load_u16(const uint8_t* p) { return platform::loadU16(p); }
inline uint32_t load_u32(const uint8_t* p) { return platform::loadU32(p); }
inline uint64_t load_u64(const uint8_t* p) { return platform::loadU64(p); }
inline void store_u16(uint8_t* p, uint16_t v) { platform::storeU16(p, v); }
inline void store_u32(uint8_t* p, uint32_t v) { platform::storeU32(p, v); }
inline void store_u64(uint8_t* p, uint64_t v) { platform::storeU64(p, v); }

// Sector count of a file of `size` bytes: 1 up to 32,768 bytes (0 included), else ceil(size/32,768).
inline uint64_t sectors_for_size(uint64_t size) {
  return size <= kSectorBytes ? 1 : (size + kSectorBytes - 1) / kSectorBytes;
}
// Byte length of sector `index` (0-based) of a file of `size` bytes.
inline uint32_t sector_length_in_file(uint64_t size, uint64_t index) {
  uint64_t rest = size - index * kSectorBytes;
  return static_cast<uint32_t>(rest < kSectorBytes ? rest : kSectorBytes);
}

// E of an image whose header has been validated.
inline uint32_t image_end(const uint8_t* image) {
  return load_u32(image + header::kFileTableOffset) + load_u32(image + header::kTablesLength);
}
// Length of the image in a saved file: E rounded up to a multiple of 4,096.
inline uint64_t saved_image_length(const uint8_t* image) {
  return (uint64_t{image_end(image)} + kSavedImageAlign - 1) / kSavedImageAlign * kSavedImageAlign;
}

// The stored table checksum: CRC-32C register (start 0xFFFFFFFF, no final complement) over the
// string table up to E, then bytes 0-3 and 8-31 of every file record. The layout positions
// (file table, E) must already lie inside the image.
uint32_t compute_table_crc(const uint8_t* image);

// Checks an image of `size` bytes; returns the position of the first file record, or nothing.
// Beyond the positional checks it refuses anything a reader could be led astray by: file
// records out of size order (largest first), a broken first_sector chain, a sector length that does not fit its file, a period above 36, a wrong
// last_data_sector, total bytes other than the sum of the file sizes, unterminated or over-long strings, odd string positions, and names that are
// empty, ".", "..", or contain "/" or "\" (folder strings: any such component).
std::optional<uint32_t> validate_torrent_image(const uint8_t* image, uint64_t size);

// Whether `size` bytes are a container: magic, room for the stream, matching CRC-32C.
bool check_torrent_container(const uint8_t* data, uint64_t size);

// MD5 of bytes 32..E written into bytes 0-15 (the ContentId). The caller normalises first.
void content_digest(uint8_t* image);

// Room a container of an image of `raw` bytes may need: header plus zlib's bound.
uint64_t container_capacity(uint32_t raw);

// Builds the container of image bytes 0..end into out[0..capacity). Returns 0 and the container
// length (16 + stream), or the negative zlib code (-5 when the room is too small).
int build_torrent_container(const uint8_t* image, uint32_t end, uint8_t* out, uint64_t capacity,
                            uint32_t* length);

// Inflates the stream of a container (already recognised) into `out`, which ends holding
// exactly the inflated bytes. The stream must end cleanly within `capacity` bytes; memory grows
// with the output, never to the capacity up front, so a forged raw size costs nothing. Refuses
// capacities beyond kMaxImageBytes or beyond what the packed size can expand to. Returns 0, 13
// (damaged, cut or oversized stream) or 14 (no memory).
uint32_t inflate_torrent_container(const uint8_t* data, uint64_t capacity, std::vector<uint8_t>& out);

}  // namespace swarmel
