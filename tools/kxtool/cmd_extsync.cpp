// kxtool extsync: one pass of the external-table sync against the game-menu server's additional
// database, as the program's thread runs it every few seconds.
//   extsync pass [--ip IP]
//         connects to IP (default: the game-menu server's address) on port 12200 (the timing
//         file's [servers] extsync_port moves it), writes the progress rows, takes the remote
//         download requests and writes the settings summary; prints one line per package sent:
//         "<command> status=<reply status>" or "<command> failed=<transport result>", then
//         " sql=<statement>".
// This tool runs without the download task manager: it writes no progress rows, and the remote
// requests it takes are refused (logged) and deleted as the program would delete them.
// Exit status: 0 every package answered with status 0, 1 otherwise (or nothing could connect),
// 2 usage.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/servers/extsync/extern_table_sync.h"
#include "tools/cli/command_registry.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: kxtool [--datadir DIR] extsync pass [--ip IP]\n");
  return 2;
}

class NoTaskManager : public kestrix::IExtSyncTasks {
 public:
  void GetTaskProgressList(std::vector<kcore::TaskProgress>& out, uint32_t) override { out.clear(); }
  bool AddTask(uint32_t, bool& queued, bool, bool, char16_t) override {
    queued = false;
    return false;
  }
};

int runExtsync(cli::Context&, const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "pass") return usage();
  std::string ip;
  if (args.size() == 3 && args[1] == "--ip") ip = args[2];
  else if (args.size() != 1) return usage();

  kestrix::ExtSyncServices services;
  services.tasks = std::make_shared<NoTaskManager>();
  if (!ip.empty()) services.gameServerIp = [ip] { return ip; };
  size_t sent = 0, bad = 0;
  services.onExchange = [&](const kestrix::ExtSyncExchange& e) {
    const kestrix::PkgCommand* c = kestrix::FindPkgCommand(e.command);
    const std::string name = c ? std::string(c->name) : std::to_string(e.command);
    if (e.transport != 0) std::printf("%s failed=%d sql=%s\n", name.c_str(), e.transport, e.sql.c_str());
    else std::printf("%s status=%u sql=%s\n", name.c_str(), e.status, e.sql.c_str());
    ++sent;
    bad += e.transport != 0 || e.status != 0;
  };
  kestrix::ExternTableSync sync(services);
  sync.RunPass();
  std::fflush(stdout);
  return sent > 0 && bad == 0 ? 0 : 1;
}

}  // namespace

KX_CLI_COMMAND("extsync", "extsync pass [--ip IP]", runExtsync);
