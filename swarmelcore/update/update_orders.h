// The orders update planning sorts and searches the previous image with, over raw records.
//
//  - compare_sectors: by length; at equal length a pattern sector (period not 0) before an MD5
//    sector; two patterns by period, then by their pattern bytes; two MD5 sectors by the u64 at
//    byte 0, then the u64 at byte 8 (unsigned). 0 means the sectors are equal.
//  - compare_file_content: by size, then sector by sector in the sector order; 0 means equal
//    content.
//  - sector_matches: whether an old sector may stand in place of a new one (same length; length
//    0 always; patterns by period and bytes; MD5 sectors by signature; a pattern against an MD5
//    sector by the MD5 of the pattern repeated to the length).
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

namespace swarmel {

int compare_sectors(const uint8_t* a, const uint8_t* b);
int compare_file_content(const uint8_t* sectors_a, uint64_t size_a, const uint8_t* sectors_b, uint64_t size_b);
bool sector_matches(const uint8_t* old_sector, const uint8_t* new_sector);

}  // namespace swarmel
