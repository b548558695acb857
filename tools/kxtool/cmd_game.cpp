// kxtool game: the status writer and the task record of one game, as kestrix runs them.
#include <cstdio>
#include <string>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/records/game_status_sink.h"
#include "kestrix/common/wide_text.h"
#include "tools/cli/cli_args.h"
#include "tools/cli/command_registry.h"
#include "tools/kxtool/cmd_game_commands.h"
#include "tools/kxtool/cmd_game_folder.h"

namespace {

// Stands in for the main window: prints what would be relayed to the pages.
struct PrintingSink : IGameStatusSink {
  // The status arrives unsigned, so a negative one such as -1 would print as 4294967295.
  void Post(uint32_t gid, uint32_t status) override { std::printf("(%u,%u)\n", gid, status); }
};

int usage() {
  std::fprintf(stderr, "usage: kxtool [--datadir DIR] [--key-text TEXT] game set-status GID STATUS|task-info GID|folder GID\n");
  return 2;
}

int runGame(cli::Context& ctx, const std::vector<std::string>& args) {
  // Handled before the local database is opened below, since this lookup reads the catalogue
  // instead.
  if (!args.empty() && args[0] == "folder") return runGameFolder(ctx, args);
  // Matches on the first word alone, so "move" with wrong arguments gets the usage text of that
  // command group, not the one above.
  if (isGameFolderCommand(args)) return runGameFolderCommand(ctx, args);
  uint32_t gid = 0;
  int32_t status = 0;
  // At most one of the two forms can hold, as they need different first words; gid is therefore
  // parsed for one form only. The status is checked as a number, not against the known states.
  const bool setStatus = args.size() == 3 && args[0] == "set-status" && cli::parseDecimal(args[1], gid) &&
                         cli::parseDecimal(args[2], status);
  const bool taskInfo = args.size() == 2 && args[0] == "task-info" && cli::parseDecimal(args[1], gid);
  if (!setStatus && !taskInfo) return usage();

  LocalGameDb& db = LocalGameDb::Instance();
  if (db.Open() != 0) return 1;

  if (setStatus) {
    // Installed before the update so that a status posted during it is printed.
    SetGameStatusSink(std::make_shared<PrintingSink>());
    return db.UpdateGameStatus(gid, status) ? 0 : 1;
  }
  GameTaskInfo info;
  if (!db.GetGameTaskInfo(info, gid)) {
    std::fprintf(stderr, "game %u not found\n", gid);
    return 1;
  }
  // The converted strings are temporaries that live until the printf call ends, which keeps their
  // c_str() pointers valid.
  std::printf("gname=%s\ngsvrpath=%s\nidcver=%d\nidcclick=%d\ngsize=%d\nstatus=%d\ntorrent=%s\ngupdatetime=%d\n"
              "gfirstdowntime=%d\n",
              WideToUtf8(info.gname).c_str(), WideToUtf8(info.gsvrpath).c_str(), info.idcver, info.idcclick,
              info.gsize, info.status, WideToUtf8(info.torrent).c_str(), info.gupdatetime, info.gfirstdowntime);
  return 0;
}

}  // namespace

KX_CLI_COMMAND("game", "game set-status GID STATUS|task-info GID|folder GID|delete GID... [--folders]|move GID LETTER|change-disk LETTER GID...|move-folder FROM TO|delete-folders PATH...", runGame);
