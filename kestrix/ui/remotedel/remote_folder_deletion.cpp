/*
 * Checks that a stored game path is a real folder on a game disk, and deletes the folders of a
 * list of games in the background. The thread removes folders first, then resets the games in the
 * database, then queues their gids under the page mutex and wakes the page last, so a reload finds
 * the new state.
 */
#include "kestrix/ui/remotedel/remote_folder_deletion.h"

#include <sys/stat.h>

#include <set>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/ui/pages/downloaded/downloaded_shared.h"
#include "kestrix/ui/shell/app_shell.h"
#include "kestrix/ui/shell/um_messages.h"
#include "platform/thread.h"

namespace kestrix {

bool IsRemoteGameFolder(const std::u16string& path, const platform::DriveMap& drives) {
  if (path.empty()) return false;
  const platform::DriveMap::Translation local = drives.toLocal(WideToUtf8(path));
  if (local.error != 0) return false;
  // Trailing slashes must go before lstat: with one, the system would follow a link and report the
  // folder behind it.
  std::string p = local.path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void StartRemoteFolderDeletion(std::vector<GameFolderEntry> entries, const std::shared_ptr<DownloadedShared>& shared,
                               const platform::DriveMap& drives, LocalGameDb& db, const FolderDeletionTiming& timing) {
  // The thread keeps shared alive but holds the database by plain pointer, so the database has to
  // outlive the thread.
  LocalGameDb* database = &db;
  auto body = [entries = std::move(entries), shared, drives, database, timing] {
    try {
      DeleteGameFolders(entries, shared->quit, drives, timing);
    } catch (const std::exception& e) {
      if (!platform::Thread::currentIsAbandoned()) kxlog()->error("delete game dirs exception,err={}", e.what());
    }
    if (platform::Thread::currentIsAbandoned() || shared->quit->isSet()) return;
    std::set<uint32_t> gids;
    for (const GameFolderEntry& e : entries) gids.insert(e.gid);
    database->ResetGamesInDb(gids, 0, 0, true);
    if (platform::Thread::currentIsAbandoned()) return;
    {
      std::lock_guard<std::mutex> lock(shared->pageMutex);
      shared->pendingRemoteRemovals.insert(shared->pendingRemoteRemovals.end(), gids.begin(), gids.end());
    }
    shared->reload->set();
    PostUm(AppShell::PageSlot(0), UM_ALL_GAMES_RELOAD);
  };
  try {
    shared->AddFolderThread(platform::Thread(std::move(body), "kx-remotedirs"));
  } catch (const std::system_error& e) {
    kxlog()->error("folder deletion thread not started,err={}", e.what());
  }
}

}  // namespace kestrix
