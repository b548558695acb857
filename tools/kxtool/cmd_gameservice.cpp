// kxtool gameservice: the process's game service as kestrix chooses and uses it: the gate (the
// game-menu server runs on this PC), then [gamedb] of config.ini in the data folder, then the
// service records "trovgamemgr64" and "qelupdate".
//   gameservice which               prints the kind (cloud, d9929, r7625 or none) and why
//   gameservice insert GID...       announces the games of the local database (8049 never)
//   gameservice remove GID [--files]  announces that the game was removed (--files: with its folder)
//   gameservice path GID FOLDER     announces the game's new folder (stored form, "D:\games\8006\")
// Queued statements of the service are waited for (up to 30 s) before the tool ends, then the
// process's objects are ended in their order. Waits follow [servers] of $KX_TIMING_FILE.
// Exit status: which 0 with a service, 1 none; insert 0 when every game given (8049 aside) was
// announced; remove and path 0 when the service answered 0 or more; 1 otherwise; 2 usage.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/common/game_server.h"
#include "kestrix/servers/choice/game_notifications.h"
#include "kestrix/servers/choice/game_service_choice.h"
#include "platform/text.h"
#include "tools/cli/cli_args.h"
#include "tools/cli/command_registry.h"

namespace {

constexpr uint32_t kDrainMs = 30000;

int usage() {
  std::fprintf(stderr,
               "usage: kxtool [--datadir DIR] [--key-text TEXT] gameservice which | insert GID... | "
               "remove GID [--files] | path GID FOLDER\n");
  return 2;
}

int which() {
  if (!IsGameServerLocal()) {
    std::printf("none\nwhy: the game-menu server does not run on this PC\n");
    return 1;
  }
  const kestrix::GameServiceRule rule = kestrix::ApplyGameServiceRules();
  const auto service = kestrix::GetGameService();
  std::printf("%s\nwhy: %s\n", kestrix::GameServiceKindName(kestrix::KindOfGameService(service.get())),
              rule.reason.c_str());
  return service ? 0 : 1;
}

int insert(const std::vector<std::string>& args) {
  std::set<uint32_t> gids;
  for (size_t i = 1; i < args.size(); ++i) {
    uint32_t gid = 0;
    if (!cli::parseU32("kxtool", args[i], gid)) return usage();
    gids.insert(gid);
  }
  if (gids.empty()) return usage();
  const int n = kestrix::NotifyInsertGames(gids);
  std::printf("announced=%d\n", n);
  return n >= 0 && size_t(n) == gids.size() - gids.count(kestrix::kOwnUpdateGameId) ? 0 : 1;
}

int command(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  uint32_t gid = 0;
  if (args[0] == "which" && args.size() == 1) return which();
  if (args[0] == "insert") return insert(args);
  if (args[0] == "remove" && (args.size() == 2 || (args.size() == 3 && args[2] == "--files"))) {
    if (!cli::parseU32("kxtool", args[1], gid)) return usage();
    const int r = kestrix::NotifyRemoveGame(gid, args.size() == 3);
    std::printf("result=%d\n", r);
    return r >= 0 ? 0 : 1;
  }
  if (args[0] == "path" && args.size() == 3) {
    if (!cli::parseU32("kxtool", args[1], gid)) return usage();
    const int r = kestrix::NotifyGamePath(gid, platform::utf8ToUtf16(args[2]));
    std::printf("result=%d\n", r);
    return r >= 0 ? 0 : 1;
  }
  return usage();
}

int runGameService(cli::Context&, const std::vector<std::string>& args) {
  const int code = command(args);
  if (!kestrix::WaitGameServiceIdle(kDrainMs)) std::fprintf(stderr, "queued statements of the game service left unsent\n");
  kestrix::ShutdownProcessObjects();
  return code;
}

}  // namespace

KX_CLI_COMMAND("gameservice", "gameservice which | insert GID... | remove GID [--files] | path GID FOLDER",
               runGameService);
