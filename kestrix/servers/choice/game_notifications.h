// The entry points through which the program tells the café's game-menu system about its games.
// Nothing is announced unless the game-menu server is this PC (IsGameServerLocal, asked first
// at every call).
//
// Contract:
//  - NotifyInsertGames(gids): 0 for an empty set (no service is chosen) or a closed gate; -1
//    after "can't get game service,notify insert game fail" when there is no service; else the
//    rows of the games are read from the local database in its order and announced one after
//    another on the calling thread, game 8049 (the program's own update package) never; returns
//    how many the service took (results above 0).
//  - NotifyRemoveGame(gid, filesDeleted): 0 with a closed gate; -1 after "can't get game
//    service,notify remove game fail" without a service; else the service's result.
//  - NotifyGamePath(gid, folder): 0 with a closed gate; -1 after "can't get game service,notify
//    update game path fail" without a service; else the service's UpdatePath result. The folder
//    is the stored form, ending with a backslash.
//  - GameServiceRemovalNotifier: the catalogue's removal notice, through NotifyRemoveGame (a
//    non-zero flag means the files went too).
//  - GameServiceAnnouncer: the download tasks' announcements, through NotifyInsertGames;
//    InstallGameServiceAnnouncer() makes it the download tasks' announcer for the process
//    (called where the program sets up its process objects).
//  - `db` null: the process's local game database.
//  - An exception of a service is logged and counts as a game not announced; none reaches the
//    caller.
//
// Thread-safety: any thread, any number at once (the UI, download tasks, the catalogue sync).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "kestrix/catalogue/sync/removal_notifier.h"
#include "kestrix/download/thread/game_announcer.h"

class LocalGameDb;

namespace kestrix {

inline constexpr uint32_t kOwnUpdateGameId = 8049;

int NotifyInsertGames(const std::set<uint32_t>& gids, LocalGameDb* db = nullptr);
int NotifyRemoveGame(uint32_t gid, bool filesDeleted);
int NotifyGamePath(uint32_t gid, const std::u16string& folder);

class GameServiceRemovalNotifier : public IRemovalNotifier {
 public:
  int NotifyRemoveGame(uint32_t gid, uint8_t flag) override;
};

class GameServiceAnnouncer : public kcore::GameAnnouncer {
 public:
  int NotifyInsertGames(const std::set<uint32_t>& gids) override;
};

void InstallGameServiceAnnouncer();

}  // namespace kestrix
