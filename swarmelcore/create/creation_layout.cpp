/*
 * Works out every position before it writes anything: files get their sector ranges in order of
 * size, table and string offsets are added up, and only an image that fits is allocated and
 * filled. out.order ties a file record to its file in the listing, while folder_at and name_at
 * hold the string positions in walk order. The table checksum is stored last.
 */
#include "swarmelcore/create/creation_layout.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#include "platform/win_error.h"
#include "swarmelcore/base/folded_compare.h"
#include "swarmelcore/image/torrent_format.h"

namespace swarmel {
namespace {

// Two bytes for each UTF-16 unit and two for the terminator: "ab" takes 6.
uint64_t string_bytes(const std::u16string& s) { return (s.size() + 1) * 2; }

// Writes no terminator; the image is zero-filled beforehand and string_bytes has left room for it.
void put_string(uint8_t* at, const std::u16string& s) {
  for (size_t i = 0; i < s.size(); ++i) store_u16(at + 2 * i, s[i]);
}

}  // namespace

uint32_t lay_out_image(const FolderListing& listing, uint64_t resource_id, uint64_t created_time,
                       CreationLayout& out) {
  const auto& files = listing.files;
  const auto& folders = listing.folders;
  const uint64_t file_count = files.size(), string_count = folders.size();

  out.order.resize(file_count);
  std::iota(out.order.begin(), out.order.end(), 0u);
  // The indices start in walk order, so the stable sort keeps that order among files of equal
  // size.
  std::stable_sort(out.order.begin(), out.order.end(),
                   [&](uint32_t a, uint32_t b) { return files[a].size > files[b].size; });

  out.first_sector.resize(file_count);
  uint64_t sectors = 0, last_data_sector = 0;
  for (uint64_t r = 0; r < file_count; ++r) {
    const uint64_t size = files[out.order[r]].size;
    out.first_sector[r] = static_cast<uint32_t>(sectors);
    sectors += sectors_for_size(size);
    // Sizes only fall from here on, so the last file above kInlineMax sets the final value; it
    // stays 0 when there is none.
    if (size > kInlineMax) last_data_sector = sectors - 1;
    if (sectors > kMaxImageBytes / kSectorRecordSize) return platform::kErrorFileTooLarge;
  }

  // The parts follow one another: header, sector records, file records, folder offset table, its
  // trailer, folder strings, file names.
  const uint64_t file_table = kImageHeaderSize + kSectorRecordSize * sectors;
  const uint64_t offset_table = file_table + uint64_t{kFileRecordSize} * file_count;
  const uint64_t folder_strings = offset_table + 4 * string_count + kStringTrailerSize;
  std::vector<uint64_t> folder_at(string_count), name_at(file_count);
  uint64_t at = folder_strings;
  for (uint64_t i = 0; i < string_count; ++i) {
    folder_at[i] = at;
    at += string_bytes(folders[i].rel);
  }
  const uint64_t names = at;
  for (uint64_t i = 0; i < file_count; ++i) {
    name_at[i] = at;
    at += string_bytes(files[i].name);
  }
  // Rounded up to a multiple of 8, so 41 bytes become 48; the padding stays zero.
  const uint64_t tables_length = (at - file_table + 7) / 8 * 8;
  const uint64_t end = file_table + tables_length;
  if (end > kMaxImageBytes) return platform::kErrorFileTooLarge;

  try {
    out.image.assign(end, 0);
  } catch (const std::bad_alloc&) {
    return platform::kErrorOutOfMemory;
  }
  uint8_t* img = out.image.data();
  store_u32(img + header::kMagic, kTorrentMagic);
  store_u32(img + header::kCreatedTime, static_cast<uint32_t>(created_time));
  store_u32(img + header::kResourceId, static_cast<uint32_t>(resource_id));
  store_u32(img + header::kFileTableOffset, static_cast<uint32_t>(file_table));
  store_u32(img + header::kTablesLength, static_cast<uint32_t>(tables_length));
  store_u64(img + header::kTotalBytes, listing.total_bytes);
  store_u32(img + header::kFileCount, static_cast<uint32_t>(file_count));
  store_u32(img + header::kStringCount, static_cast<uint32_t>(string_count));
  store_u32(img + header::kLastDataSector, static_cast<uint32_t>(last_data_sector));
  store_u32(img + header::kSectorCount, static_cast<uint32_t>(sectors));

  for (uint64_t i = 0; i < string_count; ++i) put_string(img + folder_at[i], folders[i].rel);
  for (uint64_t i = 0; i < file_count; ++i) put_string(img + name_at[i], files[i].name);

  std::vector<uint32_t> by_name(string_count);
  std::iota(by_name.begin(), by_name.end(), 0u);
  std::stable_sort(by_name.begin(), by_name.end(),
                   [&](uint32_t a, uint32_t b) { return compare_folded(folders[a].rel, folders[b].rel) < 0; });
  for (uint64_t j = 0; j < string_count; ++j) {
    const uint64_t entry = offset_table + 4 * j;
    // Each offset counts from its own entry: a string at 1,100 is stored as 100 by an entry at
    // 1,000 but as 96 by one at 1,004. Moving an entry therefore means recomputing its value.
    store_u32(img + entry, static_cast<uint32_t>(folder_at[by_name[j]] - entry));
  }
  const uint64_t trailer = offset_table + 4 * string_count;
  // The hint counts UTF-16 units, so doubling gives bytes. The second word is the distance from
  // the offset table to the first file name, which is where the folder strings end.
  store_u32(img + trailer, static_cast<uint32_t>(listing.path_size_hint * 2));
  store_u32(img + trailer + 4, static_cast<uint32_t>(names - offset_table));

  for (uint64_t r = 0; r < file_count; ++r) {
    const WalkFile& f = files[out.order[r]];
    const uint64_t rec = file_table + uint64_t{kFileRecordSize} * r;
    store_u32(img + rec + file_rec::kFirstSector, out.first_sector[r]);
    store_u32(img + rec + file_rec::kStateWord, kStateNotFinal);
    store_u64(img + rec + file_rec::kSize, f.size);
    store_u32(img + rec + file_rec::kMtime, f.mtime);
    store_u32(img + rec + file_rec::kAttributes, stored_attributes(f.attributes));
    // Both string offsets count from the start of this record; the strings lie behind all records,
    // so the differences cannot go below zero.
    store_u32(img + rec + file_rec::kDirOffset, static_cast<uint32_t>(folder_at[f.folder] - rec));
    store_u32(img + rec + file_rec::kNameOffset, static_cast<uint32_t>(name_at[out.order[r]] - rec));
  }
  store_u32(img + header::kTableCrc, compute_table_crc(img));
  return 0;
}

}  // namespace swarmel
