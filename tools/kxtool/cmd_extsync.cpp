// kxtool extsync: one pass of the external-table sync against the game-menu server's additional
// database, as the program's thread runs it every few seconds.
//   extsync pass [--ip IP]
//         connects to IP (default: the game-menu server's address) on port 12200 (the timing
//         file's [servers] extsync_port moves it), writes the progress rows, takes the remote
//         download requests and writes the settings summary; prints one line per package sent:
//         "<command> status=<reply status>" or "<command> failed=<transport result>", then
//         " sql=<statement>".
// This tool runs the program's download task manager without its engine: the progress rows are
// its queues, and a remote request it takes is queued there (the local database shows it queued).
// Exit status: 0 every package answered with status 0, 1 otherwise (or nothing could connect),
// 2 usage.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/servers/extsync/extern_table_sync.h"
#include "kestrix/servers/extsync/p2p_extsync_tasks.h"
#include "tools/cli/command_registry.h"
#include "tools/kxtool/pkg_exchange_tally.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: kxtool [--datadir DIR] extsync pass [--ip IP]\n");
  return 2;
}

int runExtsync(cli::Context&, const std::vector<std::string>& args) {
  std::string ip;
  if (!kxtool::ParseVerbAndIp(args, "pass", ip)) return usage();

  kestrix::ExtSyncServices services;
  // The program's task manager without its engine: a queued request waits in its queue and
  // shows as queued in the local database, as with the command server.
  services.tasks = std::make_shared<kestrix::P2pExtSyncTasks>(kcore::P2pManager::GetInstance());
  if (!ip.empty()) services.gameServerIp = [ip] { return ip; };
  kxtool::PkgExchangeTally tally;
  services.onExchange = [&tally](const kestrix::PkgExchange& e) { tally(e); };
  kestrix::ExternTableSync sync(services);
  sync.RunPass();
  return tally.exitCode();
}

}  // namespace

KX_CLI_COMMAND("extsync", "extsync pass [--ip IP]", runExtsync);
