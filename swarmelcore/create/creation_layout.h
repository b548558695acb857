// The tables of a new torrent image, laid out from a folder walk: header, file records sorted
// by size (largest first, equal sizes in walk order), folder strings with their offset table
// sorted by the folded name order, file names, and the table checksum. The sector records are
// left zero for the hashing to fill.
//
// Contract: the image is E bytes long, in the normalised state (every state_word 0xF0000000,
// no present bits), its content_id not yet set. Folder strings and names are written in walk
// order; only the offset table and the file records are sorted.
// Thread-safety: pure function.
#pragma once

#include <cstdint>
#include <vector>

#include "swarmelcore/create/folder_walk.h"

namespace swarmel {

struct CreationLayout {
  std::vector<uint8_t> image;
  std::vector<uint32_t> order;         // file record r describes listing.files[order[r]]
  std::vector<uint32_t> first_sector;  // of file record r
};

// Returns 0, 14 (no memory) or 223 when the image would exceed the largest loadable image.
uint32_t lay_out_image(const FolderListing& listing, uint64_t resource_id, uint64_t created_time,
                       CreationLayout& out);

// Attribute word stored in a file record for a file's Windows attributes.
inline uint32_t stored_attributes(uint32_t attributes) { return (attributes & 0x127) | 0x2000; }

}  // namespace swarmel
