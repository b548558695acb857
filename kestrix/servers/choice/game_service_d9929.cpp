/*
 * Announces games to the game-menu manager and the client PCs through the objects that
 * DisklessServers holds. Each notification fetches the manager afresh, and a missing one means
 * there is nobody to tell, not an error. Standard exceptions end here in the log. Only
 * NotifyInsert reports success, with 1; NotifyRemove and UpdatePath return 0 whatever happened.
 */
#include "kestrix/servers/choice/game_service_d9929.h"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/lifetime/diskless_server_version.h"
#include "kestrix/common/log.h"
#include "kestrix/servers/diskless/diskless_servers.h"

namespace kestrix {

namespace {
constexpr int kOpDeleteClicks = 2;
}  // namespace

// Either function may be empty; servers() and db() then fall back on the process-wide instance at
// each use.
GameService_d9929::GameService_d9929(std::function<DisklessServers&()> servers, std::function<LocalGameDb&()> db)
    : servers_(std::move(servers)), db_(std::move(db)) {}

DisklessServers& GameService_d9929::servers() const { return servers_ ? servers_() : DisklessServers::Instance(); }

LocalGameDb& GameService_d9929::db() const { return db_ ? db_() : LocalGameDb::Instance(); }

int GameService_d9929::NotifyInsert(std::shared_ptr<dbformat>& row) {
  if (!row) return 0;
  try {
    bool first = false;
    // Zero is taken as "not set yet". The time is filled in before AddGame so that the manager
    // gets the completed row, and the caller's row changes with it. With gupdatetime 1700, both
    // the row and the database get 1700 and first is true; a later call that reads 1700 leaves it
    // alone and passes false.
    if (row->gfirstdowntime == 0) {
      row->gfirstdowntime = row->gupdatetime;
      db().Execute(fmt::format("UPDATE tGameList SET gfirstdowntime={} WHERE gid={}", row->gfirstdowntime, row->gid));
      first = true;
    }
    DisklessServers& holder = servers();
    const std::shared_ptr<TrovGameMgrSrv> mgr = holder.gameMgr();
    // A missing manager only makes the result 0; the icon update below is still tried.
    const bool added = mgr && mgr->AddGame(*row);
    // The icon is a courtesy to the client PCs: the game counts as announced without it.
    if (const std::shared_ptr<TrovDisklessSrv> diskless = holder.diskless())
      diskless->NotifyIconUpdate(row->gid, DbFormatText(row->gsvrpath), first);
    return added ? 1 : 0;
  } catch (const std::exception& e) {
    kxlog()->error("notify insert game {} to the game-menu manager failed: {}", row->gid, e.what());
    return 0;
  }
}

int GameService_d9929::NotifyRemove(uint32_t gid, bool filesDeleted) {
  try {
    const std::shared_ptr<TrovGameMgrSrv> mgr = servers().gameMgr();
    if (!mgr) return 0;
    mgr->BroadcastDeleteGame(gid, filesDeleted);
    // The check covers only the click records; the removal has been broadcast by then in either
    // case.
    if (IsGreaterThan23946())
      mgr->gameDb()->ExecuteWithRetry(fmt::format("delete from tLocalClicks where GID={}", gid),
                                      "del click record,gid=" + std::to_string(gid), kOpDeleteClicks, true);
  } catch (const std::exception& e) {
    kxlog()->error("notify remove game {} to the game-menu manager failed: {}", gid, e.what());
  }
  return 0;
}

int GameService_d9929::UpdatePath(uint32_t gid, std::u16string folder) {
  try {
    // Without a manager the new folder is dropped silently, with no log line and no later retry
    // here.
    if (const std::shared_ptr<TrovGameMgrSrv> mgr = servers().gameMgr()) mgr->UpdateDownPath(gid, folder);
  } catch (const std::exception& e) {
    kxlog()->error("notify path of game {} to the game-menu manager failed: {}", gid, e.what());
  }
  return 0;
}

}  // namespace kestrix
