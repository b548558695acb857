// Free space of a game disk named by its drive letter ("D"), read on the folder the letter
// is mapped to (platform/drive_map.h, [drives] of config.ini).
//
// Contract:
//  - QueryDiskTotalFreeBytes(letter, map, out): all free bytes of the file system
//    (platform::queryTotalFreeBytes, root's reserve included), as the total-free figure of the
//    disk. QueryDiskAvailableBytes(letter, map, out): the bytes this user may fill
//    (platform::queryFreeBytes). Both return 0, or a Win32 code with out = 0: 3 for a letter
//    without a mapping (or not a letter), the file system's failure otherwise; failures are
//    logged.
//  - Seams are platform's (free_space.h): KX_FREE_BYTES answers both queries for every mapped
//    letter, each query has its test hook. An unmapped letter fails before any seam.
//  - DiskTotalFreeBytes / DiskAvailableBytes: the same figures, 0 on any failure.
//
// Thread-safety: queries are safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/drive_map.h"

uint32_t QueryDiskTotalFreeBytes(char letter, const platform::DriveMap& map, uint64_t& out);
uint32_t QueryDiskAvailableBytes(char letter, const platform::DriveMap& map, uint64_t& out);
uint64_t DiskTotalFreeBytes(char letter, const platform::DriveMap& map);
uint64_t DiskAvailableBytes(char letter, const platform::DriveMap& map);
