// Click data of the game-menu server named in the manager's settings (GetGameServerIp), for the
// downloaded page. Lists hold at most 5,000 gids per call, in the page's row order.
//
// Contract:
//  - GetGameLastClickTimes: one getgamelastclicktime_req (command 32) to the server's
//    menuServerPort; out[gid] = time for every entry of a status-0 reply (others untouched). A
//    failed connect or exchange is logged each time; replies with another status are counted
//    process-wide and logged once per 60 ("get last click time failed"); an unreadable reply is
//    logged "get last click time exception".
//  - GetGameSvrClicks: out emptied; then served from the client's click cache, which is
//    refreshed (emptied first) when it is empty or older than clickCacheSeconds: the gids of this
//    call, queried on one connection to the server's menuDbPort in statements of at most 32,745
//    UTF-16 units (game_sql.h). A reply that is refused or unreadable, or has other than 2
//    columns, adds nothing to the cache; a failed connect is logged. out gets the requested gids
//    that the cache holds, so gids not asked at the last refresh stay absent until the next one.
//
// Thread-safety: GetGameLastClickTimes from any thread; GetGameSvrClicks from one thread at a
// time per client (the page's worker).
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "kestrix/servers/gamemgr/trov_game_mgr_srv.h"

namespace kestrix {

void GetGameLastClickTimes(const std::list<uint32_t>& gids, std::map<uint32_t, uint32_t>& out,
                           const GameMgrSettings& settings = GameMgrSettings::FromTimingFile());
void GetGameSvrClicks(TrovGameMgrSrv& client, const std::list<uint32_t>& gids, std::map<uint32_t, uint32_t>& out);

}  // namespace kestrix
