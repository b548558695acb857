/*
 * Polls the game-menu server for deletion requests and carries them out on the local games. A
 * cycle goes from the fetch, through a decision by local status and flag, to the removal of rows
 * on the server. The steps meet in pendingRemoteRemovals, a queue under the page mutex: decisions
 * and folder-deletion threads append to it, RemovePendingRows takes from its front. A gid is
 * queued only once nothing is left to do for it locally, so a request cut short is still on the
 * server and is read again.
 */
#include "kestrix/ui/remotedel/remote_deletion.h"

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/manager/p2p_manager.h"
#include "kestrix/download/task/engine_folder_ops.h"
#include "kestrix/servers/cmdserver/delete_game_folders.h"
#include "kestrix/ui/gamefolders/folder_deletion.h"
#include "kestrix/ui/pages/downloaded/downloaded_shared.h"
#include "kestrix/ui/shell/app_shell.h"
#include "kestrix/ui/shell/um_messages.h"

namespace kestrix {

namespace {

// Stopped: the page ends, or the thread was abandoned and may touch nothing more.
bool Stopped(const DownloadedShared& shared) {
  return platform::Thread::currentIsAbandoned() || shared.quit->isSet();
}

// Takes the page mutex itself, so a caller must not hold it. Duplicates are not filtered: a gid
// queued twice is removed twice.
void Queue(DownloadedShared& shared, uint32_t gid) {
  std::lock_guard<std::mutex> lock(shared.pageMutex);
  shared.pendingRemoteRemovals.push_back(gid);
}

void Decided(const RemoteDeletionServices& services, uint32_t gid, uint32_t flag, const std::u16string& path,
             const char* decision) {
  kxlog()->info("remote delete request,gid={},flag={},path={},{}", gid, flag, WideToUtf8(path), decision);
  if (services.onDecision) services.onDecision(gid, flag, path, decision);
}

struct ToDelete {
  uint32_t gid;
  uint32_t flag;
  std::u16string path;  // empty: the folder stays
};

}  // namespace

// The callbacks that need the state hold their own shared_ptr, so a folder-deletion thread can
// still use them when the page has let go of it.
FolderDeletionLink SharedFolderLink(const std::shared_ptr<DownloadedShared>& shared) {
  FolderDeletionLink link;
  link.quit = shared->quit;
  link.closeTip = [shared] { shared->CloseTipLater(); };
  link.reload = [shared] { shared->reload->set(); };
  link.postAllGamesReload = [] { PostUm(AppShell::PageSlot(0), UM_ALL_GAMES_RELOAD); };
  // The whole set goes in under one lock, so its gids stay together and in ascending order.
  link.queueRemoteRemovals = [shared](const std::set<uint32_t>& gids) {
    std::lock_guard<std::mutex> lock(shared->pageMutex);
    shared->pendingRemoteRemovals.insert(shared->pendingRemoteRemovals.end(), gids.begin(), gids.end());
  };
  link.keepThread = [shared](platform::Thread thread) { shared->AddFolderThread(std::move(thread)); };
  return link;
}

bool ProcessRemoteDeleteList(const RemoteDeleteRequests& requests, const std::shared_ptr<DownloadedShared>& shared,
                             const RemoteDeletionServices& services) {
  if (Stopped(*shared)) return false;
  std::set<uint32_t> ids;
  for (const auto& [gid, flag] : requests) ids.insert(gid);
  LocalGameDb& db = services.folders.Db();
  std::vector<LocalGameRecord> records;
  // A failed read has to end here. With no records, each requested gid would pass for one without
  // a local game, and its row would be queued although nothing was deleted.
  if (!db.GetLocalGamesById(ids, records)) {
    kxlog()->error("remote delete: local games not read");
    return false;
  }
  if (Stopped(*shared)) return false;

  std::vector<ToDelete> toDelete;
  std::set<uint32_t> known;
  for (const LocalGameRecord& r : records) {
    const auto it = requests.find(r.gid);
    // If a gid comes twice, its first record decides. The set also serves below to find the
    // requests that had no record.
    if (it == requests.end() || !known.insert(r.gid).second) continue;
    const uint32_t flag = it->second;
    // No second deletion is started for a game in one of these states; just the server's row
    // remains to be cleared.
    if (r.status == 7 || r.status == 4) {
      Decided(services, r.gid, flag, r.gsvrpath, "being deleted or deleted: row only");
      Queue(*shared, r.gid);
    } else if (r.status == 0 && flag == 0) {
      Decided(services, r.gid, flag, r.gsvrpath, "not downloaded: row only");
      Queue(*shared, r.gid);
    } else {
      // The path is carried only with a flag. Status 1 with flag 0 gives an empty path, status 0
      // with flag 1 gives the stored gsvrpath.
      toDelete.push_back({r.gid, flag, flag != 0 ? r.gsvrpath : std::u16string()});
    }
  }
  // Comes before the early return below, so a list made up only of unknown gids still gets its
  // rows queued.
  for (const auto& [gid, flag] : requests) {
    if (known.count(gid)) continue;
    Decided(services, gid, flag, {}, "no local game: row only");
    Queue(*shared, gid);
  }
  if (toDelete.empty()) return true;

  std::set<uint32_t> asked, released;
  for (const ToDelete& d : toDelete) asked.insert(d.gid);
  if (Stopped(*shared)) return false;
  services.folders.Manager().DeleteTasks(asked, released);
  // None of the tasks stopped. Nothing is queued for these gids, so their rows stay on the server
  // and the next fetch brings the requests again.
  if (released.empty()) return true;
  if (Stopped(*shared)) return false;

  std::string error;
  const bool engineOk = services.deleteEngineFolders ? services.deleteEngineFolders(released, error)
                                                     : kcore::DeleteEngineFolders(released, error);
  if (!engineOk) {
    kxlog()->error("{}", error.empty() ? std::string("remote delete: engine folders not deleted") : error);
    return false;
  }
  if (Stopped(*shared)) return false;
  // Status 7 for all; cleardir only where the folder is to go: a game left in status 7 by the
  // program's end is finished at the next start, and cleardir there removes its folder.
  std::set<uint32_t> withFolder, keepFolder;
  for (const ToDelete& d : toDelete)
    if (released.count(d.gid)) (d.flag != 0 ? withFolder : keepFolder).insert(d.gid);
  // After the set come the status, cleardir and whether the stored path is cleared. The path stays
  // for now, as a deletion resumed later has to find the folder by it.
  if (!withFolder.empty()) db.ResetGamesInDb(withFolder, 7, 1, false);
  if (!keepFolder.empty()) db.ResetGamesInDb(keepFolder, 7, 0, false);

  const platform::DriveMap drives = services.folders.Drives();
  // Both switches, remote removal and clear path, suit each entry, because only games with a flag
  // get into the job.
  FolderDeletionJob job{true, true, {}};
  for (const ToDelete& d : toDelete) {
    if (!released.count(d.gid)) {
      Decided(services, d.gid, d.flag, d.path, "task did not stop: left for a later cycle");
      continue;
    }
    if (d.flag != 0 && IsGameFolder(d.path, drives)) {
      Decided(services, d.gid, d.flag, d.path, "deleted, folder being removed");
      job.entries.push_back({d.gid, d.path});
    } else if (d.flag != 0) {
      if (Stopped(*shared)) return false;
      Decided(services, d.gid, d.flag, d.path, "deleted, no folder to remove");
      // The database is written before the gid is queued. If the program ends between the two, the
      // row is still on the server and the request comes back.
      db.ResetGamesInDb({d.gid}, 0, 0, true);
      Queue(*shared, d.gid);
      if (Stopped(*shared)) return false;
    } else {
      Decided(services, d.gid, d.flag, d.path, "deleted, folder kept");
      services.folders.NotifyRemove(d.gid, false);
      if (Stopped(*shared)) return false;
      db.ResetGamesInDb({d.gid}, 0, 0, false);
      Queue(*shared, d.gid);
      if (Stopped(*shared)) return false;
    }
  }
  if (!job.entries.empty()) {
    const FolderDeletionLink link = services.link.quit ? services.link : SharedFolderLink(shared);
    StartFolderDeletionThread(std::move(job), link, services.folders);
  }
  return true;
}

bool RemovePendingRows(RemoteDeleteClient& client, const std::shared_ptr<DownloadedShared>& shared,
                       const RemoteDeleteTiming& timing) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0 = Clock::now();
  for (;;) {
    if (Stopped(*shared)) return false;
    uint32_t gid = 0;
    {
      std::lock_guard<std::mutex> lock(shared->pageMutex);
      if (shared->pendingRemoteRemovals.empty()) return true;
      gid = shared->pendingRemoteRemovals.front();
      shared->pendingRemoteRemovals.erase(shared->pendingRemoteRemovals.begin());
    }
    // The exchange runs without the page mutex, so the folder-deletion threads never wait on the
    // network; a removal cut short by the end goes back in front for the next run.
    if (!client.RemoveRow(gid)) {
      std::lock_guard<std::mutex> lock(shared->pageMutex);
      shared->pendingRemoteRemovals.insert(shared->pendingRemoteRemovals.begin(), gid);
      return false;
    }
    // Looked at after a removal, not before, so even a budget of 0 gets one row removed in a
    // cycle. What is left stays queued.
    if (Clock::now() - t0 > std::chrono::milliseconds(timing.removeBudgetMs)) return true;
  }
}

bool RunRemoteDeletionCycle(RemoteDeleteClient& client, const std::shared_ptr<DownloadedShared>& shared,
                            const RemoteDeletionServices& services, const RemoteDeleteTiming& timing) {
  RemoteDeleteRequests requests;
  client.Fetch(requests);
  // Gids still pending are not lost by leaving here: their rows are still on the server, so a
  // later successful fetch is not empty and leads to the removals. A failed read also ends up
  // here.
  if (requests.empty()) return !Stopped(*shared);
  // The result is not needed. After a failure, gids queued earlier or by folder threads can still
  // be removed, and a stop is noticed by the first check in RemovePendingRows.
  ProcessRemoteDeleteList(requests, shared, services);
  return RemovePendingRows(client, shared, timing);
}

void RunRemoteDeletion(std::shared_ptr<DownloadedShared> shared, RemoteDeletionServices services,
                       RemoteDeleteTiming timing) {
  if (!shared) return;
  RemoteDeleteClient client(services.serverIp, timing, shared->quit);
  client.observer = services.onExchange;
  // The wait is both the pause between cycles and the stop signal, so the first fetch comes one
  // cycleMs after the start.
  while (!shared->quit->wait(timing.cycleMs)) {
    if (platform::Thread::currentIsAbandoned()) break;
    if (!RunRemoteDeletionCycle(client, shared, services, timing)) break;
  }
  if (!platform::Thread::currentIsAbandoned()) kxlog()->info("external thread recv exit notify");
  client.Close();
}

platform::Thread StartRemoteDeletionWith(std::shared_ptr<DownloadedShared> shared, RemoteDeletionServices services,
                                         RemoteDeleteTiming timing) {
  return platform::Thread(
      [shared = std::move(shared), services = std::move(services), timing] { RunRemoteDeletion(shared, services, timing); },
      "kx-remotedel");
}

platform::Thread StartRemoteDeletion(std::shared_ptr<DownloadedShared> shared, FolderDeletionLink link) {
  RemoteDeletionServices services;
  services.link = std::move(link);
  return StartRemoteDeletionWith(std::move(shared), std::move(services), RemoteDeleteTiming::FromTimingFile());
}

}  // namespace kestrix
