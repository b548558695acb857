// The folder-deletion thread of the downloaded page and the resumption at start-up of deletions an
// earlier run left unfinished.
//
// FolderDeletionLink is what the thread needs of the page. The page builds it over the state it
// shares with its threads (held by shared_ptr), so a thread that outlives the page touches nothing
// freed. Every member may be empty (then that step is left out).
//
// Contract:
//  - FolderDeletionThread(job, link, services), the thread's procedure (run on the caller's
//    thread): DeleteGameFolders(entries, link.quit); an exception inside it is logged at info
//    "delete game dirs exception,err={}" with the last system error code. When the quit event
//    was set meanwhile, the games stay as they are (status 7 with cleardir), so the next start
//    finishes them; otherwise: closeTip, ResetGamesInDb(gids, 0, cleardir 0, clearPath of the
//    job), queueRemoteRemovals(gids) when the job says so, reload, postAllGamesReload. Inside an
//    abandoned thread (platform::Thread::abandon) it writes, posts and logs nothing more.
//  - StartFolderDeletionThread(job, link, services): starts it on a platform::Thread and hands
//    the thread to link.keepThread (without one, the thread is returned, joinable). A thread that
//    cannot be started is logged and returned not joinable; nothing is reset then.
//  - ResumeDeletions(gids, cleardirPaths, link, services): the games left in status 7. No gid:
//    nothing. No path in cleardirPaths (no such game had cleardir): ResetGamesInDb(gids, 0, 0,
//    clearPath). Otherwise a thread (no remote removal, clearPath) with one entry per gid: its
//    path from cleardirPaths, or empty (its folder stays); every game is reset once it ends.
//
// Thread-safety: the functions may run on any thread; the link's members are called from the
// deletion thread and must be safe there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kestrix/servers/cmdserver/delete_game_folders.h"
#include "kestrix/ui/gamefolders/game_folder_services.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace kestrix {

struct FolderDeletionLink {
  std::shared_ptr<platform::Event> quit;                               // the page's quit event
  std::function<void()> closeTip;                                      // ends a shown tip (queued)
  std::function<void()> reload;                                        // sets the page's reload event
  std::function<void()> postAllGamesReload;                            // 1126 to the first page
  std::function<void(const std::set<uint32_t>&)> queueRemoteRemovals;  // under the page mutex
  std::function<void(platform::Thread)> keepThread;                    // the page's thread list
};

struct FolderDeletionJob {
  bool queueRemoteRemoval = false;
  bool clearPath = true;
  std::vector<GameFolderEntry> entries;
};

void FolderDeletionThread(FolderDeletionJob job, const FolderDeletionLink& link, const GameFolderServices& services);
platform::Thread StartFolderDeletionThread(FolderDeletionJob job, const FolderDeletionLink& link,
                                           const GameFolderServices& services);
void ResumeDeletions(const std::vector<uint32_t>& gids, const std::map<uint32_t, std::u16string>& cleardirPaths,
                     const FolderDeletionLink& link, const GameFolderServices& services);

}  // namespace kestrix
