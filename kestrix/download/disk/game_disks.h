// The game disks of this machine as the administrator picks them: drive letters that config.ini
// [drives] maps to a folder (platform/drive_map.h). Every list of disks in the window offers
// only these, each with its folder, and every refusal of an unmapped letter says why with the
// same text.
//
// Contract:
//  - MappedGameDisks(map): the letters A-Z the map names whose folder exists as a directory,
//    ascending, each with its folder. A mapping whose folder is missing is left out and logged
//    once per call at warning level.
//  - IsMappedGameDisk(letter, map): the letter (any case) is among them.
//  - UnmappedDiskText(letter): the Chinese reason shown for a letter that is not among them,
//    naming the letter (upper case) and how to map it.
//  - NoGameDiskText(configIni): the Chinese hint shown when no letter is mapped, naming the
//    file and giving an example line.
//
// Thread-safety: pure functions over their arguments and the file system; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/drive_map.h"

struct GameDisk {
  char letter = 0;
  std::string folder;
};

std::vector<GameDisk> MappedGameDisks(const platform::DriveMap& map);
bool IsMappedGameDisk(char16_t letter, const platform::DriveMap& map);
std::string UnmappedDiskText(char16_t letter);
std::string NoGameDiskText(const std::string& configIni);
