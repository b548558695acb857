// The download-folder guard: kestrix must not run from a folder directly inside the game
// download folder "mydepot" at the root of a game disk (the auto-updater could not replace it
// and the game list could be lost with the games).
//
// Contract:
//  - IsInDownloadFolder(programDir, drives): the parent of programDir in its drive form
//    (drives.toWindows), its letter replaced by 'x', compared with A-Z folded against
//    "x:\mydepot". True only for "<letter>:\mydepot" exactly: one level, any letter case. A
//    program folder outside every mapped drive (no drive form) passes.
//  - DownloadFolderRefusal(): the text the refusal shows (caption kStartupCaption).
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>

#include "platform/drive_map.h"

inline constexpr char kStartupCaption[] = "程序启动";
inline constexpr char kDownloadFolderName[] = "mydepot";

bool IsInDownloadFolder(const std::string& programDir, const platform::DriveMap& drives);
std::string DownloadFolderRefusal();
