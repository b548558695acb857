// DisklessServers: the process's holder of the clients of the café's local servers: the diskless
// server's client (TrovDisklessSrv) and the game-menu manager's client (TrovGameMgrSrv).
//
// Contract:
//  - Instance() builds the holder on its first call, from whichever thread: the diskless client,
//    then the game-menu manager's client (whose database clients start working at once), with
//    the settings of Configure() or else the timing file; and adds its end to the shutdown
//    sequence at stage ServerClients. The holder itself is never destroyed.
//  - Stop() logs "trovserver stop" and "TrovGameMgrSrv stop", then, the first time only, stops
//    the game-menu manager's database clients (it waits for their threads). Afterwards every
//    operation of that client reports failure without sending; the clients stay allocated, so a
//    late caller never reaches freed state. No exception leaves it.
//  - End(release): Stop(); with `release` the holder also lets go of both clients (they are
//    freed once the last caller holding one lets go): the accessors then give null.
//  - diskless() / gameMgr(): the clients, shared with the caller.
//
// Thread-safety: every member may be called from any thread; Stop and End block until the
// database clients' threads have ended.
#pragma once

#include <memory>
#include <mutex>

#include "kestrix/servers/diskless/trov_diskless_srv.h"
#include "kestrix/servers/gamemgr/trov_game_mgr_srv.h"

namespace kestrix {

class DisklessServers {
 public:
  static void Configure(DisklessSettings diskless, GameMgrSettings gameMgr);
  static DisklessServers& Instance();

  DisklessServers(DisklessSettings diskless, GameMgrSettings gameMgr);
  DisklessServers(const DisklessServers&) = delete;
  DisklessServers& operator=(const DisklessServers&) = delete;

  std::shared_ptr<TrovDisklessSrv> diskless() const;
  std::shared_ptr<TrovGameMgrSrv> gameMgr() const;
  void Stop();
  void End(bool release);

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::shared_ptr<TrovDisklessSrv> diskless_;
  std::shared_ptr<TrovGameMgrSrv> gameMgr_;
};

}  // namespace kestrix
