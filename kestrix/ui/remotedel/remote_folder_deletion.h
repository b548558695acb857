// What the remote deletions need of the downloaded page's folder deletions: whether a stored
// game path names a real folder on a game disk, and a background deletion of game folders that
// leaves the games in status 0 without a path and then queues their tTemp2 rows for removal.
//
// Contract:
//  - IsRemoteGameFolder(path, drives): the path translates through the game disks to a folder
//    (a link to one is not); an empty path is none.
//  - StartRemoteFolderDeletion(entries, shared, drives, db, timing): a thread that runs
//    DeleteGameFolders(entries, shared->quit); when the quit event was set meanwhile the games
//    keep status 7 with cleardir (the next start finishes them) and nothing more happens;
//    otherwise ResetGamesInDb(gids, 0, cleardir 0, clear path), the gids appended to the pending
//    remote removals under the page mutex, the page's reload event set and UM_ALL_GAMES_RELOAD
//    posted to the first page. The thread is handed to shared->AddFolderThread. Inside an
//    abandoned thread nothing is written or posted.
//
// Thread-safety: any thread; the thread it starts holds only the shared state and copies.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kestrix/servers/cmdserver/delete_game_folders.h"
#include "platform/drive_map.h"

class DownloadedShared;
class LocalGameDb;

namespace kestrix {

bool IsRemoteGameFolder(const std::u16string& path, const platform::DriveMap& drives);

void StartRemoteFolderDeletion(std::vector<GameFolderEntry> entries, const std::shared_ptr<DownloadedShared>& shared,
                               const platform::DriveMap& drives, LocalGameDb& db, const FolderDeletionTiming& timing);

}  // namespace kestrix
