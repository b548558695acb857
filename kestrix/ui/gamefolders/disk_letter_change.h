// The rewrite of the stored drive letter of downloaded games ("批量修改下载盘符"): only the
// database changes; no file moves and nobody else is told (the page shows the new paths at its
// next reload).
//
// Contract: ChangeStoredDiskLetter(gids, letter, services, why) -> the number of statements run,
// or -1:
//  - -1 when letter is no letter A-Z/a-z, or when "<letter>:\" does not exist (no folder
//    mapped for it in the game disks): logged "change disk fail,path={} is not existed", and
//    why (when given) set to the administrator's reason (UnmappedDiskText, game_disks.h).
//  - 0 without gids.
//  - For each letter h of [config] disk (read up to 259 characters, default "$"), taken as
//    written in the written order (other characters ignored) and differing from `letter`
//    exactly: "update tgamelist set gsvrpath=upper('<letter>:')||substr(gsvrpath,3) where
//    gid in(<gids joined by ','>) and upper(substr(gsvrpath,1,2))=upper('<h>:')", logged
//    "change disk,effect line={}" with the rows changed. Only the drive letter changes; the rest
//    of each path keeps its case.
//
// Thread-safety: any thread; the database serialises the statements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrix/ui/gamefolders/game_folder_services.h"

namespace kestrix {

int ChangeStoredDiskLetter(const std::vector<uint32_t>& gids, char16_t letter, const GameFolderServices& services,
                           std::string* why = nullptr);

}  // namespace kestrix
