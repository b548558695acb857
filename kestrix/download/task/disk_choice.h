// Where a game is downloaded to, in the drive form the catalogue stores and the café's servers
// read ("D:\mydepot\网游\英雄\"). Letters reach the file system only through the DriveMap (for
// "does the folder exist") and the disk queries of disk_space.h (free space the caller may use).
//
// Contract:
//  - IsSafeRelativeFolder(rel): the game's folder from the catalogue may be joined to a disk.
//    Refused: empty, a leading separator, a drive (any ':'), a "." or ".." segment, an empty
//    segment, a control character. One trailing separator is allowed (TrimRelativeFolder drops
//    it). '\' and '/' both separate, as on the café's servers.
//  - LiesBelow(path, base): path is a folder strictly below base, segment by segment, A-Z folded;
//    false when either holds a "." or ".." segment.
//  - ChooseRequestedDisk(disks, root, rel, sizeKb, map, path): the candidate root\rel\ (the
//    root's trailing separators dropped). For each letter of the set in ascending order with
//    the letter put first: an existing folder is chosen (1). Else -1 when the root is no drive
//    path or its letter is not in the set, or its free space cannot be read. When the free
//    space is below sizeKb * 1024 + 1 GiB (64-bit) the path moves to the drive with the most
//    free space and that letter is the result (-1 when no drive answered); else 1. path is
//    written only when the result is not -1.
//  - ChooseAutomaticDisk(disks, rel, map, path): X:\mydepot\rel\ on the first letter (ascending)
//    where that folder exists, else on the letter with the most free space; false when no letter
//    answered (path untouched).
//  - ObsoleteFilesDeletable(path, map, why): the folder is deep enough to delete files in it
//    that its game image does not list: more than two backslashes in the drive form, and its
//    folder on disk (links resolved) lies two or more levels below its drive's folder. why says
//    which test failed.
//  - DiskSetFromText(text): the upper-case letters of text ([config] disk; other characters
//    skipped).
//
// Thread-safety: pure functions over their arguments and the file system; safe from any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/drive_map.h"

namespace kcore {

inline constexpr uint64_t kRequestedDriveMargin = 1073741824;  // 1 GiB

bool IsSafeRelativeFolder(std::u16string_view rel);
std::u16string TrimRelativeFolder(std::u16string_view rel);
bool LiesBelow(std::u16string_view path, std::u16string_view base);

int ChooseRequestedDisk(const std::set<char16_t>& disks, std::u16string_view root, std::u16string_view rel,
                        uint32_t sizeKb, const platform::DriveMap& map, std::u16string& path);
bool ChooseAutomaticDisk(const std::set<char16_t>& disks, std::u16string_view rel, const platform::DriveMap& map,
                         std::u16string& path);

bool ObsoleteFilesDeletable(std::u16string_view path, const platform::DriveMap& map, std::string& why);

std::set<char16_t> DiskSetFromText(std::u16string_view text);

}  // namespace kcore
