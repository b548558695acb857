// kxtool r7625: the game-DB client of the other diskless product as kestrix runs it, against its
// service on this PC (127.0.0.1:5762).
//   r7625 write GID     writes the game's row of the local database into the service's tables
//                       (class, game list, run types per area) and sends its icon path
// Waits follow [servers] of $KX_TIMING_FILE. Exit status: 0 written, 1 failed, 2 usage.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/servers/r7625/cdb_mgr.h"
#include "tools/cli/cli_args.h"
#include "tools/cli/command_registry.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: kxtool [--datadir DIR] r7625 write GID\n");
  return 2;
}

int runR7625(cli::Context&, const std::vector<std::string>& args) {
  uint32_t gid = 0;
  if (args.size() != 2 || args[0] != "write") return usage();
  if (!cli::parseDecimal(args[1], gid)) return usage();
  LocalGameDb& db = LocalGameDb::Instance();
  if (db.Open() != 0) return 1;
  std::vector<std::shared_ptr<dbformat>> rows;
  db.GetGameRecords({gid}, rows);
  if (rows.empty()) {
    std::fprintf(stderr, "game %u not found\n", gid);
    return 1;
  }
  kestrix::CDBmgr client(kestrix::R7625Settings::FromTimingFile());
  const bool ok = client.WriteGame(rows.front());
  client.Shutdown();
  if (!ok) {
    std::fprintf(stderr, "game %u not written\n", gid);
    return 1;
  }
  std::printf("written %u\n", gid);
  return 0;
}

}  // namespace

KX_CLI_COMMAND("r7625", "r7625 write GID", runR7625);
