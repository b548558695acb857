// kxtool gamemgr: the game-menu manager's client as kestrix runs it, against the manager's
// services on this PC (game database 127.0.0.1:12001, server database 127.0.0.1:13001) and the
// café's game-menu servers (port 12000).
//   gamemgr add GID                 writes the game's row of the local database into the manager's
//                                   game database (and, with [config] nodesync, tells the servers);
//                                   waits for the queued statements
//   gamemgr delete GID [--files]    tells every enabled game-menu server the game is deleted
//   gamemgr clicks GID... [--server-ip IP]
//                                   the game-menu server's last click times and server clicks,
//                                   printed as "[times]" then "[clicks]", one "gid=value" a line;
//                                   IP stands in for the server named in the manager's settings
// Waits follow [servers] of $KX_TIMING_FILE. Exit status: 0 done, 1 failed, 2 usage.
#include <cstdio>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/servers/gamemgr/click_queries.h"
#include "kestrix/servers/gamemgr/trov_game_mgr_srv.h"
#include "tools/cli/cli_args.h"
#include "tools/cli/command_registry.h"

namespace {

constexpr uint32_t kQueueDrainMs = 60000;

int usage() {
  std::fprintf(stderr,
               "usage: kxtool [--datadir DIR] gamemgr add GID | delete GID [--files] | clicks GID... "
               "[--server-ip IP]\n");
  return 2;
}

int add(uint32_t gid) {
  LocalGameDb& db = LocalGameDb::Instance();
  if (db.Open() != 0) return 1;
  std::vector<std::shared_ptr<dbformat>> rows;
  db.GetGameRecords({gid}, rows);
  if (rows.empty()) {
    std::fprintf(stderr, "game %u not found\n", gid);
    return 1;
  }
  auto client = kestrix::TrovGameMgrSrv::MakeShared();
  const bool ok = client->AddGame(*rows.front());
  const bool drained = !ok || client->gameDb()->WaitQueueIdle(kQueueDrainMs);
  client->Stop();
  if (!ok) {
    std::fprintf(stderr, "game %u not written\n", gid);
    return 1;
  }
  if (!drained) {
    std::fprintf(stderr, "queued statements of game %u did not finish\n", gid);
    return 1;
  }
  std::printf("added %u\n", gid);
  return 0;
}

int runGameMgr(cli::Context&, const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& verb = args[0];
  uint32_t gid = 0;
  if (verb == "add") {
    if (args.size() != 2 || !cli::parseDecimal(args[1], gid)) return usage();
    return add(gid);
  }
  if (verb == "delete") {
    const bool files = args.size() == 3 && args[2] == "--files";
    if ((args.size() != 2 && !files) || !cli::parseDecimal(args[1], gid)) return usage();
    auto client = kestrix::TrovGameMgrSrv::MakeShared();
    client->BroadcastDeleteGame(gid, files);
    client->Stop();
    return 0;
  }
  if (verb == "clicks") {
    kestrix::GameMgrSettings settings = kestrix::GameMgrSettings::FromTimingFile();
    std::list<uint32_t> gids;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--server-ip" && i + 1 < args.size()) {
        const std::string ip = args[++i];
        settings.gameServerIp = [ip] { return ip; };
      } else if (cli::parseDecimal(args[i], gid)) {
        gids.push_back(gid);
      } else {
        return usage();
      }
    }
    if (gids.empty()) return usage();
    std::map<uint32_t, uint32_t> times, clicks;
    kestrix::GetGameLastClickTimes(gids, times, settings);
    auto client = kestrix::TrovGameMgrSrv::MakeShared(settings);
    kestrix::GetGameSvrClicks(*client, gids, clicks);
    client->Stop();
    std::printf("[times]\n");
    for (const auto& [g, t] : times) std::printf("%u=%u\n", g, t);
    std::printf("[clicks]\n");
    for (const auto& [g, c] : clicks) std::printf("%u=%u\n", g, c);
    return 0;
  }
  return usage();
}

}  // namespace

KX_CLI_COMMAND("gamemgr", "gamemgr add GID|delete GID [--files]|clicks GID... [--server-ip IP]", runGameMgr);
