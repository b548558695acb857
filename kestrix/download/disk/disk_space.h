// Free space of a game disk named by its drive letter ("D"), read on the folder the letter
// is mapped to (platform/drive_map.h, [drives] of config.ini).
//
// Contract:
//  - QueryDiskTotalFreeBytes(letter, map, out): all free bytes of the file system
//    (f_bfree * f_frsize, root's reserve included), as the total-free figure of the disk.
//    QueryDiskAvailableBytes(letter, map, out): the bytes this user may fill (f_bavail,
//    platform::queryFreeBytes). Both return 0, or a Win32 code with out = 0: 3 for a letter
//    without a mapping (or not a letter), the statvfs failure otherwise; failures are logged.
//  - Seams: KX_FREE_BYTES (a decimal number) answers both queries for every mapped letter;
//    the hook of platform::setFreeBytesHookForTest answers the available-bytes query; a hook
//    set here answers the total query. An unmapped letter fails before any seam.
//  - DiskTotalFreeBytes / DiskAvailableBytes: the same figures, 0 on any failure.
//
// Thread-safety: queries are safe from any thread; set the hook while no query runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/drive_map.h"

uint32_t QueryDiskTotalFreeBytes(char letter, const platform::DriveMap& map, uint64_t& out);
uint32_t QueryDiskAvailableBytes(char letter, const platform::DriveMap& map, uint64_t& out);
uint64_t DiskTotalFreeBytes(char letter, const platform::DriveMap& map);
uint64_t DiskAvailableBytes(char letter, const platform::DriveMap& map);

using TotalFreeBytesHook = std::function<uint32_t(const std::string& folder, uint64_t& out)>;
void SetTotalFreeBytesHookForTest(TotalFreeBytesHook hook);
