// GameService_d9929: the game service of the café's game-menu manager (the outside service
// "trovgamemgr64") with its diskless server. Announcements go through the process's holder of
// the two clients (DisklessServers); the holder is built by the first announcement, not before.
//
// Contract:
//  - NotifyInsert(row): 0 for an empty row. A row whose gfirstdowntime is 0 is the game's first
//    announcement: gfirstdowntime takes the row's gupdatetime, in the row and in the local
//    database ("UPDATE tGameList SET gfirstdowntime=.. WHERE gid=.."). Then the game is added to
//    the manager's game database (TrovGameMgrSrv::AddGame) and its icon handed to the diskless
//    server (best effort; the first announcement is passed on). Returns AddGame's result, 1 or 0,
//    so callers count only games the manager took.
//  - NotifyRemove(gid, filesDeleted): the delete broadcast to the game-menu servers; on diskless
//    servers newer than 2025.6.15.23946 also the game's click records are deleted
//    ("delete from tLocalClicks where GID=..", retried). Returns 0.
//  - UpdatePath(gid, folder): the download path change, queued at the manager. Returns 0.
//  - ResetConnections and Stop do nothing: the clients belong to the holder, which the shutdown
//    sequence stops.
//  - After the holder let go of its clients (process end) the calls send nothing: NotifyInsert
//    returns 0. No exception leaves a call (logged).
//
// Thread-safety: any number of threads at once.
#pragma once

#include <functional>
#include <memory>

#include "kestrix/servers/service/game_service.h"

class LocalGameDb;

namespace kestrix {

class DisklessServers;

class GameService_d9929 : public GameService {
 public:
  // Empty functions: the process's holder (DisklessServers::Instance) and game database
  // (LocalGameDb::Instance), asked at each call.
  explicit GameService_d9929(std::function<DisklessServers&()> servers = {}, std::function<LocalGameDb&()> db = {});

  void ResetConnections() override {}
  void Stop() override {}
  int NotifyInsert(std::shared_ptr<dbformat>& row) override;
  int NotifyRemove(uint32_t gid, bool filesDeleted) override;
  int UpdatePath(uint32_t gid, std::u16string folder) override;

 private:
  DisklessServers& servers() const;
  LocalGameDb& db() const;

  const std::function<DisklessServers&()> servers_;
  const std::function<LocalGameDb&()> db_;
};

}  // namespace kestrix
