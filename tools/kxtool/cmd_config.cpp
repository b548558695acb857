// kxtool config / gameserver-ip: the program's settings and the game-menu server address.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrix/common/game_server.h"
#include "kestrix/common/settings.h"
#include "platform/service_store.h"
#include "tools/cli/command_registry.h"

namespace {

int runConfig(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 3 || args[0] != "get") {
    std::fprintf(stderr, "usage: kxtool [--datadir DIR] config get SECTION KEY\n");
    return 2;
  }
  std::printf("%s\n", GetConfigString(args[1], args[2], "").c_str());
  return 0;
}

// Prints the address, or an empty line when the game-menu service is not installed.
int runGameServerIp(cli::Context& ctx, const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: kxtool [--root SERVICE_STORE] gameserver-ip\n");
    return 2;
  }
  if (!ctx.storeDir.empty()) ::setenv(platform::ServiceStore::kRootEnv, ctx.storeDir.c_str(), 1);
  std::printf("%s\n", GetGameServerIp().c_str());
  return 0;
}

}  // namespace

KX_CLI_COMMAND("config", "config get SECTION KEY", runConfig);
KX_CLI_COMMAND("gameserver-ip", "gameserver-ip", runGameServerIp);
