#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/servers/choice/game_notifications.h"
#include "tools/cli/cli_main.h"

namespace {
// --datadir stands in for "the folder beside the program" of every file kestrix keeps there;
// --key-text keys the local game database of every command that opens it.
void applyContext(const cli::Context& ctx) {
  // stdout carries command output (unzip0 writes raw bytes there): log lines go to stderr.
  spdlog::set_default_logger(spdlog::stderr_logger_mt("kxtool"));
  if (!ctx.dataDir.empty()) setenv("KX_DATA_DIR", ctx.dataDir.c_str(), 1);
  LocalGameDbSettings settings;
  settings.keyText = ctx.keyText;
  LocalGameDb::Configure(settings);
  // Download tasks run by a command announce finished games as the program does.
  kestrix::InstallGameServiceAnnouncer();
}
}  // namespace

int main(int argc, char** argv) { return cli::runMain("kxtool", argc, argv, applyContext); }
