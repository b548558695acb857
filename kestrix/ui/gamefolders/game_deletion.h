// The deletion of downloaded games after the administrator agreed: their download tasks and
// engine folders go, the database marks them deleting and then not downloaded, the game service
// is told, and with the folders flag their folders are removed on a folder-deletion thread.
//
// Contract:
//  - CollectDeletion(selected): the rows not being deleted, in list order: their gids (S) and
//    one (gid, stored path) entry each (V).
//  - CarryOutDeletionSteps(request, deleteFolders, link, services) -> the games released:
//    1. Nothing for an empty S. P2pManager::DeleteTasks(S, R): R holds the games whose tasks
//       are gone or that had none; a game whose task cannot stop is left out and untouched.
//       Empty R: nothing more.
//    2. DeleteEngineFolders(R); a failure is logged at error level with its text.
//    3. ResetGamesInDb(R, 7, cleardir 1, keep path); V keeps only the entries of R.
//    4. With deleteFolders: NotifyRemove(gid, true) for each entry; when an entry's folder
//       exists (DeleteGameFolders' test: translated through the game disks, a folder and not a
//       link), a folder-deletion thread (no remote removal, clearPath) takes V
//       (StartFolderDeletionThread; without link.keepThread the thread is joined before the
//       return); otherwise ResetGamesInDb(R, 0, 0, clearPath).
//       Without: NotifyRemove(gid, false) for each entry; ResetGamesInDb(R, 0, 0, keep path).
//    5. link.reload and link.postAllGamesReload.
//    Outcome.folderThread tells whether a thread took the folders.
//
// Thread-safety: runs on the caller's thread (the page's UI thread, or a tool's); it takes the
// manager's and the database's own locks.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "kestrix/ui/gamefolders/downloaded_row.h"
#include "kestrix/ui/gamefolders/folder_deletion.h"

namespace kestrix {

struct DeletionRequest {
  std::set<uint32_t> ids;
  std::vector<GameFolderEntry> entries;
};

struct DeletionOutcome {
  std::set<uint32_t> released;
  bool folderThread = false;
};

DeletionRequest CollectDeletion(const std::vector<DownloadedRow>& selected);
DeletionOutcome CarryOutDeletionSteps(DeletionRequest request, bool deleteFolders, const FolderDeletionLink& link,
                                      const GameFolderServices& services);

}  // namespace kestrix
