// GameService_r7625: the game service of the other diskless product, whose game-DB service runs
// on this PC (recognised by its running update service "qelupdate"). Every call goes to the
// process's game-DB client (CDBmgr), built by the first call.
//
// Contract:
//  - NotifyInsert(row): the game written into the service's tables (CDBmgr::WriteGame): 1 when
//    written, 0 otherwise (an empty row included).
//  - NotifyRemove(gid, filesDeleted): queues "update tgamelist set status='0' where gid='N'" and
//    returns 0 at once (the client's queue thread runs it; its outcome is not reported).
//    filesDeleted does not matter to this product.
//  - UpdatePath(gid, folder): "UPDATE tGameList SET gsvrpath='..' WHERE gid=N" with the folder
//    quoted for SQL; the statement's result: 0 or more when answered, -1 on a transport failure.
//  - ResetConnections and Stop do nothing: the client is ended by the shutdown sequence.
//  - No exception leaves a call (logged; NotifyInsert then 0, UpdatePath -1).
//
// Thread-safety: any number of threads at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kestrix/servers/service/game_service.h"

namespace kestrix {

class CDBmgr;

// The removal statement for a game: at most 127 characters.
std::string R7625RemovalSql(uint32_t gid);

class GameService_r7625 : public GameService {
 public:
  // Empty: the process's client (CDBmgr::Instance), asked at each call.
  explicit GameService_r7625(std::function<CDBmgr&()> client = {});

  void ResetConnections() override {}
  void Stop() override {}
  int NotifyInsert(std::shared_ptr<dbformat>& row) override;
  int NotifyRemove(uint32_t gid, bool filesDeleted) override;
  int UpdatePath(uint32_t gid, std::u16string folder) override;

 private:
  CDBmgr& client() const;

  const std::function<CDBmgr&()> client_;
};

}  // namespace kestrix
