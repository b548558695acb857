// The downloaded page's remote-deletion thread: every cycle it reads the game-menu server's
// deletion requests (tTemp2, RemoteDeleteClient), carries them out on this server and then clears
// the rows of the requests handled.
//
// Contract:
//  - RunRemoteDeletion(shared, services, timing), the thread's procedure: waits timing.cycleMs on
//    the quit event; while it is not set, one cycle: Fetch; with requests,
//    ProcessRemoteDeleteList; then the removals: the first pending gid is taken out of the
//    pending remote removals under the page mutex and its row removed with the mutex released
//    (RemoveRow; a stop puts the gid back in front), again while timing.removeBudgetMs has not
//    passed since the removals began. The quit event ends the thread: "external thread recv exit
//    notify" (info), the connection shut both ways.
//  - ProcessRemoteDeleteList(requests, shared, services) -> false when the quit event stopped it
//    or the local read or the engine folders failed. The local records of the requested games
//    (those with a folder) decide, by status and flag:
//      7 or 4, or 0 with flag 0: the gid goes straight to the pending removals;
//      0 with a flag: deleted with its folder; another status: deleted with its folder when the
//      flag is set, else without.
//    A requested gid without a record goes to the pending removals. The games to delete: their
//    tasks removed (DeleteTasks; a game whose task cannot stop stays untouched and its row is
//    read again), their engine folders removed, status 7 (cleardir only with the flag: a game
//    whose folder stays never has cleardir, so the resumption at the next start after an end
//    half-way cannot remove that folder); then each in turn:
//      with a flag and an existing folder (IsGameFolder): to one folder-deletion thread of the
//        page (StartFolderDeletionThread with remote removal and clear path; kept in the page's
//        thread list), which resets it to status 0 without a path and queues its removal once the
//        folder is gone;
//      with a flag otherwise: status 0 without a path, queued;
//      without: NotifyRemove(gid, false), status 0 with the path kept, queued.
//    Games deleted with their folders are not announced. The quit event is looked at between the
//    steps. Each request is logged at info with gid, flag, path and what was decided.
//  - StartRemoteDeletion(shared, link): the page's hook; the thread with the program's own
//    services, the page's folder-deletion link and the timing of the timing file.
//    StartRemoteDeletionWith names services and timing.
//  - Abandoned (platform::Thread::abandon), the thread makes no further database write, engine
//    call or exchange: every step looks at currentIsAbandoned first.
//
// Thread-safety: the thread holds only the shared state (shared_ptr) and copies of the services;
// pendingRemoteRemovals only under the page mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "kestrix/servers/remotedel/remote_delete_client.h"
#include "kestrix/ui/gamefolders/folder_deletion.h"
#include "kestrix/ui/gamefolders/game_folder_services.h"
#include "platform/thread.h"

class DownloadedShared;

namespace kestrix {

// Everything the remote deletions reach outside themselves; an empty member is the program's own.
struct RemoteDeletionServices {
  GameFolderServices folders;  // database, task manager, game-service notices, game disks
  // The folder-deletion thread's view of the page (the page's own, with its tip); without a quit
  // event: SharedFolderLink of the shared state.
  FolderDeletionLink link;
  std::function<bool(const std::set<uint32_t>&, std::string&)> deleteEngineFolders;  // kcore::DeleteEngineFolders
  std::function<std::string()> serverIp;                                              // GetGameServerIp()
  // Hear each request with what was decided for it, and each exchange (for tools).
  std::function<void(uint32_t gid, uint32_t flag, const std::u16string& path, const std::string& decision)> onDecision;
  std::function<void(const RemoteDeleteExchange&)> onExchange;
};

bool ProcessRemoteDeleteList(const RemoteDeleteRequests& requests, const std::shared_ptr<DownloadedShared>& shared,
                             const RemoteDeletionServices& services);

// The removals of one cycle (see RunRemoteDeletion); false when the quit event ended them.
bool RemovePendingRows(RemoteDeleteClient& client, const std::shared_ptr<DownloadedShared>& shared,
                       const RemoteDeleteTiming& timing);

// One cycle: read, carry out, remove rows. False when the quit event ended it.
bool RunRemoteDeletionCycle(RemoteDeleteClient& client, const std::shared_ptr<DownloadedShared>& shared,
                            const RemoteDeletionServices& services, const RemoteDeleteTiming& timing);

void RunRemoteDeletion(std::shared_ptr<DownloadedShared> shared, RemoteDeletionServices services,
                       RemoteDeleteTiming timing);

// A folder-deletion link over the shared state alone (no page: the tip is asked to close by a
// message to the page's slot, reload and removals go through the shared state).
FolderDeletionLink SharedFolderLink(const std::shared_ptr<DownloadedShared>& shared);

platform::Thread StartRemoteDeletionWith(std::shared_ptr<DownloadedShared> shared, RemoteDeletionServices services,
                                         RemoteDeleteTiming timing);
// The page's hook (DownloadedHooks::startRemoteDeletion): the program's own services, the page's
// link, the timing of the timing file.
platform::Thread StartRemoteDeletion(std::shared_ptr<DownloadedShared> shared, FolderDeletionLink link);

}  // namespace kestrix
