#include "swarmelcore/image/torrent_format.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "enginecommon/crc32c.h"
#include "enginecommon/md5.h"

namespace swarmel {
namespace {

// The first output chunk of an inflate; the output doubles from there up to the capacity.
constexpr uint64_t kInflateFirstChunk = 256 * 1024;

// A string of the image at `pos`: 2-byte aligned, NUL-terminated before `end`, at most 503
// units. Returns its length, or nothing.
std::optional<uint32_t> string_at(const uint8_t* image, uint64_t pos, uint64_t end) {
  if (pos >= end || (pos & 1) != 0) return std::nullopt;
  uint32_t n = 0;
  for (uint64_t p = pos; p + 2 <= end; p += 2, ++n) {
    if (load_u16(image + p) == 0) return n;
    if (n == kMaxStringChars) return std::nullopt;
  }
  return std::nullopt;
}

// One path component: not empty, not "." or "..", no "/" (a separator on this system).
bool component_ok(const uint8_t* s, uint32_t n) {
  if (n == 0) return false;
  if (n <= 2) {
    bool dots = true;
    for (uint32_t i = 0; i < n; ++i) dots = dots && load_u16(s + 2 * i) == u'.';
    if (dots) return false;
  }
  for (uint32_t i = 0; i < n; ++i)
    if (load_u16(s + 2 * i) == u'/') return false;
  return true;
}

// A folder string: empty (the root) or components joined by "\".
bool folder_string_ok(const uint8_t* s, uint32_t n) {
  uint32_t start = 0;
  if (n == 0) return true;
  for (uint32_t i = 0; i <= n; ++i) {
    if (i == n || load_u16(s + 2 * i) == u'\\') {
      if (!component_ok(s + 2 * start, i - start)) return false;
      start = i + 1;
    }
  }
  return true;
}

bool file_name_ok(const uint8_t* s, uint32_t n) {
  if (!component_ok(s, n)) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (load_u16(s + 2 * i) == u'\\') return false;
  return true;
}

}  // namespace

uint32_t compute_table_crc(const uint8_t* image) {
  const uint64_t files = load_u32(image + header::kFileTableOffset);
  const uint64_t count = load_u32(image + header::kFileCount);
  const uint64_t strings = files + count * kFileRecordSize;
  const uint64_t end = files + load_u32(image + header::kTablesLength);
  uint32_t crc = crc32c(0xFFFFFFFFu, image + strings, end - strings);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* rec = image + files + i * kFileRecordSize;
    crc = crc32c(crc, rec + file_rec::kFirstSector, 4);
    crc = crc32c(crc, rec + file_rec::kSize, kFileRecordSize - file_rec::kSize);
  }
  return crc;
}

std::optional<uint32_t> validate_torrent_image(const uint8_t* image, uint64_t size) {
  if (size < kImageHeaderSize) return std::nullopt;
  if (load_u32(image + header::kMagic) != kTorrentMagic) return std::nullopt;
  const uint64_t file_count = load_u32(image + header::kFileCount);
  const uint64_t sector_count = load_u32(image + header::kSectorCount);
  if (file_count == 0 || sector_count == 0) return std::nullopt;
  const uint64_t files = load_u32(image + header::kFileTableOffset);
  const uint64_t end = files + load_u32(image + header::kTablesLength);
  if (end > size) return std::nullopt;
  const uint64_t string_table = files + file_count * kFileRecordSize;
  const uint64_t string_count = load_u32(image + header::kStringCount);
  const uint64_t trailer = string_table + string_count * 4;
  if (trailer + kStringTrailerSize > end) return std::nullopt;
  const uint64_t names_offset = load_u32(image + trailer + 4);
  if (string_table + names_offset > end) return std::nullopt;
  if (kImageHeaderSize + sector_count * kSectorRecordSize > files) return std::nullopt;

  // The sector chain: files come largest first, every file's first_sector continues the
  // previous file's run, the last one ends at sector_count, every sector length fits the
  // file's size, periods stay inside the record, and last_data_sector is the last sector of the
  // last file above 36 bytes.
  uint64_t next_sector = 0;
  uint64_t last_data = 0;
  uint64_t previous_size = UINT64_MAX;
  uint64_t sum_of_sizes = 0;  // in an image that passes, at most 2^32 sectors of 32 KiB: no wrap
  for (uint64_t i = 0; i < file_count; ++i) {
    const uint8_t* rec = image + files + i * kFileRecordSize;
    if (load_u32(rec + file_rec::kFirstSector) != next_sector) return std::nullopt;
    const uint64_t file_size = load_u64(rec + file_rec::kSize);
    if (file_size > previous_size) return std::nullopt;
    previous_size = file_size;
    const uint64_t n = sectors_for_size(file_size);
    if (n > sector_count - next_sector) return std::nullopt;
    sum_of_sizes += file_size;
    for (uint64_t k = 0; k < n; ++k) {
      const uint8_t* sec = image + kImageHeaderSize + (next_sector + k) * kSectorRecordSize;
      const uint32_t word = load_u32(sec + sector_rec::kLengthWord);
      if ((word & sector_rec::kLengthMask) != sector_length_in_file(file_size, k)) return std::nullopt;
      if (sec[sector_rec::kPeriod] > kInlineMax) return std::nullopt;
    }
    next_sector += n;
    if (file_size > kInlineMax) last_data = next_sector - 1;
  }
  if (next_sector != sector_count) return std::nullopt;
  // Space checks and progress totals are sized by this field: it must be what the files add up to.
  if (load_u64(image + header::kTotalBytes) != sum_of_sizes) return std::nullopt;
  if (load_u32(image + header::kLastDataSector) != last_data) return std::nullopt;

  const uint32_t stored_crc = load_u32(image + header::kTableCrc);
  if (stored_crc != 0 && compute_table_crc(image) != stored_crc) return std::nullopt;

  // Every string reached through the tables lies before E and is a safe name.
  for (uint64_t i = string_count; i-- > 0;) {
    const uint64_t entry = string_table + i * 4;
    const uint64_t pos = entry + load_u32(image + entry);
    auto n = string_at(image, pos, end);
    if (!n || !folder_string_ok(image + pos, *n)) return std::nullopt;
  }
  for (uint64_t i = file_count; i-- > 0;) {
    const uint64_t rec = files + i * kFileRecordSize;
    const uint64_t dir = rec + load_u32(image + rec + file_rec::kDirOffset);
    const uint64_t name = rec + load_u32(image + rec + file_rec::kNameOffset);
    auto dn = string_at(image, dir, end);
    if (!dn || !folder_string_ok(image + dir, *dn)) return std::nullopt;
    auto nn = string_at(image, name, end);
    if (!nn || !file_name_ok(image + name, *nn)) return std::nullopt;
  }
  return static_cast<uint32_t>(files);
}

bool check_torrent_container(const uint8_t* data, uint64_t size) {
  if (size < kContainerHeaderSize) return false;
  if (load_u32(data + container::kMagic) != kTorrentMagic) return false;
  const uint64_t packed = load_u32(data + container::kPackedSize);
  if (packed + kContainerHeaderSize > size) return false;
  return crc32c(0xFFFFFFFFu, data + container::kRawSize, packed + 8) == load_u32(data + container::kCrc);
}

void content_digest(uint8_t* image) {
  const uint32_t end = image_end(image);
  md5_digest(image + header::kDigestStart, end - header::kDigestStart, image + header::kContentId);
}

uint64_t container_capacity(uint32_t raw) { return kContainerHeaderSize + compressBound(raw); }

int build_torrent_container(const uint8_t* image, uint32_t end, uint8_t* out, uint64_t capacity,
                            uint32_t* length) {
  if (capacity < kContainerHeaderSize) return Z_BUF_ERROR;
  uLongf packed = static_cast<uLongf>(capacity - kContainerHeaderSize);
  int rc = compress2(out + kContainerHeaderSize, &packed, image, end, Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return rc;
  store_u32(out + container::kMagic, kTorrentMagic);
  store_u32(out + container::kRawSize, end);
  store_u32(out + container::kPackedSize, static_cast<uint32_t>(packed));
  store_u32(out + container::kCrc, crc32c(0xFFFFFFFFu, out + container::kRawSize, packed + 8));
  *length = static_cast<uint32_t>(kContainerHeaderSize + packed);
  return Z_OK;
}

uint32_t inflate_torrent_container(const uint8_t* data, uint64_t capacity, std::vector<uint8_t>& out) {
  const uint64_t packed = load_u32(data + container::kPackedSize);
  if (capacity > kMaxImageBytes || capacity > packed * kMaxInflateRatio + kSavedImageAlign)
    return kErrorInvalidData;
  // The raw size and the packed size are only claims: a short stream padded with zeros can
  // claim nearly 2 GB. The output grows with what the stream really yields, so memory follows
  // the image and not the header.
  out.clear();
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return kErrorNoMemory;
  zs.next_in = const_cast<Bytef*>(data + kContainerHeaderSize);
  zs.avail_in = static_cast<uInt>(packed);
  std::vector<uint8_t> buf;
  int rc = Z_OK;
  uint64_t produced = 0;
  while (rc == Z_OK) {
    if (produced == buf.size()) {
      if (buf.size() == capacity) break;  // full, and the stream has not ended
      const uint64_t grown = std::min(capacity, std::max<uint64_t>(kInflateFirstChunk, 2 * buf.size()));
      try {
        buf.resize(grown);
      } catch (const std::bad_alloc&) {
        rc = Z_MEM_ERROR;
        break;
      }
    }
    zs.next_out = buf.data() + produced;
    zs.avail_out = static_cast<uInt>(buf.size() - produced);
    rc = inflate(&zs, Z_NO_FLUSH);
    produced = zs.total_out;
    if (rc == Z_BUF_ERROR && zs.avail_out != 0) break;  // the input ran out before the stream ended
    if (rc == Z_BUF_ERROR) rc = Z_OK;                   // only the output was full: grow it
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return rc == Z_MEM_ERROR ? kErrorNoMemory : kErrorInvalidData;
  try {
    out.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(produced));
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  return 0;
}

}  // namespace swarmel
