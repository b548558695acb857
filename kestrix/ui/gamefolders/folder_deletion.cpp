/*
 * Deletes game folders in the background and resets the games in the database afterwards.
 * StartFolderDeletionThread runs FolderDeletionThread on a new thread and hands that to the page
 * or back to the caller; ResumeDeletions feeds games left by an earlier run into the same path. A
 * set quit event or an abandoned thread ends the work before the reset.
 */
#include "kestrix/ui/gamefolders/folder_deletion.h"

#include <cerrno>
#include <system_error>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"

namespace kestrix {

namespace {
bool Abandoned() { return platform::Thread::currentIsAbandoned(); }
}  // namespace

void FolderDeletionThread(FolderDeletionJob job, const FolderDeletionLink& link, const GameFolderServices& services) {
  const std::vector<GameFolderEntry> entries = std::move(job.entries);
  try {
    // An exception ends just the folder deletion; unless the thread is abandoned or quit is set,
    // the games are still reset below.
    DeleteGameFolders(entries, link.quit, services.Drives(), services.folders);
  } catch (...) {
    if (!Abandoned()) kxlog()->info("delete game dirs exception,err={}", errno);
  }
  if (Abandoned()) return;
  // Ended early by the program's end: the games keep status 7 and cleardir, and the next start
  // deletes what is left before it resets them.
  if (link.quit && link.quit->isSet()) {
    kxlog()->info("delete game dirs stopped by exit,{} games left for the next start", entries.size());
    return;
  }
  if (link.closeTip) link.closeTip();
  std::set<uint32_t> gids;
  for (const GameFolderEntry& e : entries) gids.insert(e.gid);
  services.Db().ResetGamesInDb(gids, 0, 0, job.clearPath);
  // Asked again because the thread may have been abandoned during the database call; nothing of
  // the link is called then.
  if (Abandoned()) return;
  if (job.queueRemoteRemoval && link.queueRemoteRemovals) link.queueRemoteRemovals(gids);
  if (link.reload) link.reload();
  if (link.postAllGamesReload) link.postAllGamesReload();
}

platform::Thread StartFolderDeletionThread(FolderDeletionJob job, const FolderDeletionLink& link,
                                           const GameFolderServices& services) {
  platform::Thread thread;
  try {
    // The lambda owns the job and holds its own copies of link and services, because the caller's
    // references may end before the thread does. It is mutable so that the job can be moved on.
    thread = platform::Thread([job = std::move(job), link, services]() mutable {
      FolderDeletionThread(std::move(job), link, services);
    }, "kx-delgamedirs");
  } catch (const std::system_error& e) {
    kxlog()->error("folder deletion thread not started,err={}", e.what());
    return {};
  }
  if (link.keepThread) {
    link.keepThread(std::move(thread));
    // The page's list owns the thread now, so the caller gets one that is not joinable and has
    // nothing to join.
    return {};
  }
  return thread;
}

void ResumeDeletions(const std::vector<uint32_t>& gids, const std::map<uint32_t, std::u16string>& cleardirPaths,
                     const FolderDeletionLink& link, const GameFolderServices& services) {
  if (gids.empty()) return;
  // With no path at all there is no folder to delete, so the reset runs directly on the calling
  // thread.
  if (cleardirPaths.empty()) {
    services.Db().ResetGamesInDb(std::set<uint32_t>(gids.begin(), gids.end()), 0, 0, true);
    return;
  }
  FolderDeletionJob job;
  for (uint32_t gid : gids) {
    auto it = cleardirPaths.find(gid);
    // A game without a path still gets an entry, because the reset takes its gids from the
    // entries.
    job.entries.push_back({gid, it == cleardirPaths.end() ? std::u16string() : it->second});
  }
  platform::Thread thread = StartFolderDeletionThread(std::move(job), link, services);
  // Without a page to keep it, the resumption finishes before the caller goes on.
  if (thread.joinable()) thread.join();
}

}  // namespace kestrix
