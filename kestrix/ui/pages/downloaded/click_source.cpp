/*
 * Forwards the downloaded page's click queries to the game-menu server's functions, passing the
 * stored settings or a client fetched for the call.
 */
#include "kestrix/ui/pages/downloaded/click_source.h"

#include "kestrix/servers/diskless/diskless_servers.h"
#include "kestrix/servers/gamemgr/click_queries.h"

GameMenuClickSource::GameMenuClickSource(kestrix::GameMgrSettings settings, ClientOf client)
    : settings_(std::move(settings)), client_(std::move(client)) {}

void GameMenuClickSource::LastClickTimes(const std::list<uint32_t>& gids, std::map<uint32_t, uint32_t>& out) {
  kestrix::GetGameLastClickTimes(gids, out, settings_);
}

void GameMenuClickSource::ServerClicks(const std::list<uint32_t>& gids, std::map<uint32_t, uint32_t>& out) {
  out.clear();
  // Holding the shared pointer keeps the client alive during the query; without a client, out
  // stays empty.
  const std::shared_ptr<kestrix::TrovGameMgrSrv> client =
      client_ ? client_() : kestrix::DisklessServers::Instance().gameMgr();
  if (client) kestrix::GetGameSvrClicks(*client, gids, out);
}
