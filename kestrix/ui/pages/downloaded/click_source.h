// IClickSource: where the downloaded page gets the game-menu server's click figures.
//
// Contract:
//  - LastClickTimes(gids, out): out[gid] = the last time a client started the game (seconds
//    since 1970 UTC) for the games the server answered; others untouched.
//  - ServerClicks(gids, out): out emptied, then out[gid] = the server's click count for the
//    games it knows.
//  - GameMenuClickSource: the game-menu server named in the game-menu manager's settings
//    (GetGameLastClickTimes), and the click cache of the game-menu manager's client of the
//    process (GetGameSvrClicks on DisklessServers' client, taken anew on every call; none
//    when the holder has let go of it).
//
// Thread-safety: called from the page's worker thread only; one source per page.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>

#include "kestrix/servers/gamemgr/trov_game_mgr_srv.h"

class IClickSource {
 public:
  virtual ~IClickSource() = default;
  virtual void LastClickTimes(const std::list<uint32_t>& gids, std::map<uint32_t, uint32_t>& out) = 0;
  virtual void ServerClicks(const std::list<uint32_t>& gids, std::map<uint32_t, uint32_t>& out) = 0;
};

class GameMenuClickSource : public IClickSource {
 public:
  using ClientOf = std::function<std::shared_ptr<kestrix::TrovGameMgrSrv>()>;
  // client empty: DisklessServers::Instance().gameMgr().
  explicit GameMenuClickSource(kestrix::GameMgrSettings settings = kestrix::GameMgrSettings::FromTimingFile(),
                               ClientOf client = {});
  void LastClickTimes(const std::list<uint32_t>& gids, std::map<uint32_t, uint32_t>& out) override;
  void ServerClicks(const std::list<uint32_t>& gids, std::map<uint32_t, uint32_t>& out) override;

 private:
  kestrix::GameMgrSettings settings_;
  ClientOf client_;
};
