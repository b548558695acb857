/*
 * Turns selected rows into a deletion and carries it out in stages that each build on the one
 * before. The task manager decides which games are released, and that set, not the original
 * selection, limits the engine folder, database, notice and folder steps that follow. The reload
 * callbacks run last, and not at all when nothing was released.
 */
#include "kestrix/ui/gamefolders/game_deletion.h"

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "kestrix/download/manager/p2p_manager.h"
#include "kestrix/download/task/engine_folder_ops.h"

namespace kestrix {

DeletionRequest CollectDeletion(const std::vector<DownloadedRow>& selected) {
  DeletionRequest request;
  for (const DownloadedRow& row : selected) {
    if (row.deleting) continue;
    request.ids.insert(row.gid);
    request.entries.push_back({row.gid, row.path});
  }
  return request;
}

DeletionOutcome CarryOutDeletionSteps(DeletionRequest request, bool deleteFolders, const FolderDeletionLink& link,
                                      const GameFolderServices& services) {
  DeletionOutcome outcome;
  if (request.ids.empty()) return outcome;
  std::set<uint32_t>& released = outcome.released;
  services.Manager().DeleteTasks(request.ids, released);
  if (released.empty()) return outcome;

  std::string error;
  if (!kcore::DeleteEngineFolders(released, error) || !error.empty())
    kxlog()->error("{}", error.empty() ? std::string("delete engine folders fail") : error);
  LocalGameDb& db = services.Db();
  db.ResetGamesInDb(released, 7, 1, false);

  std::vector<GameFolderEntry> entries;
  // Moves entries out of the by-value request: with gids 5 and 6 requested and only 5 released,
  // one entry is left here.
  for (GameFolderEntry& e : request.entries)
    if (released.count(e.gid)) entries.push_back(std::move(e));

  if (deleteFolders) {
    for (const GameFolderEntry& e : entries) services.NotifyRemove(e.gid, true);
    const platform::DriveMap drives = services.Drives();
    bool anyFolder = false;
    // One existing folder is enough to send the whole list to the thread, including entries whose
    // folder is missing. This has to be settled before entries is moved into the job.
    for (const GameFolderEntry& e : entries) anyFolder = anyFolder || IsGameFolder(e.path, drives);
    if (anyFolder) {
      FolderDeletionJob job{false, true, std::move(entries)};
      platform::Thread thread = StartFolderDeletionThread(std::move(job), link, services);
      outcome.folderThread = true;
      if (thread.joinable()) thread.join();
    } else {
      db.ResetGamesInDb(released, 0, 0, true);
    }
  } else {
    for (const GameFolderEntry& e : entries) services.NotifyRemove(e.gid, false);
    db.ResetGamesInDb(released, 0, 0, false);
  }
  if (link.reload) link.reload();
  if (link.postAllGamesReload) link.postAllGamesReload();
  return outcome;
}

}  // namespace kestrix
