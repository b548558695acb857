// kxtool cmdserver serve [--port P] [--bind ADDR] [--seconds N] [--port-file F]: hosts the local
// command server as the program does, over the local game database of the data folder and
// [config], [drives] and [cmdport] of its config.ini, until SIGINT/SIGTERM or N seconds. Prints
// "listening on ADDR:PORT" once the listener is up (and writes the port into F). The download
// task manager is the program's own, without its engine (tasks are queued, listed and deleted,
// none starts); engine folders are removed through the transfer service as the program removes
// them.
// Waits follow [servers] of $KX_TIMING_FILE. Exit status: 0 served, 1 no listener, 2 usage.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/download/manager/p2p_manager.h"
#include "kestrix/servers/cmdserver/cmd_server.h"
#include "kestrix/servers/cmdserver/p2p_task_control.h"
#include "tools/cli/cli_args.h"
#include "tools/cli/command_registry.h"

namespace {

class PrintedNotices : public kestrix::CmdWindowNotifier {
 public:
  void PostGameStatusChanged(uint32_t gid, uint32_t status) override {
    std::printf("status %u=%u\n", gid, status);
    std::fflush(stdout);
  }
  void PostAllGamesReload() override {
    std::printf("all games reload\n");
    std::fflush(stdout);
  }
  void SetDownloadedPageReload() override {}
};

int usage() {
  std::fprintf(stderr, "usage: kxtool [--datadir DIR] cmdserver serve [--port P] [--bind ADDR] [--seconds N] [--port-file F]\n");
  return 2;
}

int runCmdServer(cli::Context&, const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "serve") return usage();
  kestrix::CmdServerOptions o;
  uint32_t seconds = 0;
  std::string portFile;
  for (size_t i = 1; i < args.size(); ++i) {
    uint32_t v = 0;
    if (i + 1 >= args.size()) return usage();
    if (args[i] == "--port" && cli::parseU32("kxtool", args[i + 1], v) && v <= 65535)
      o.port = uint16_t(v);
    else if (args[i] == "--seconds" && cli::parseU32("kxtool", args[i + 1], v))
      seconds = v;
    else if (args[i] == "--bind")
      o.bindAddress = args[i + 1];
    else if (args[i] == "--port-file")
      portFile = args[i + 1];
    else
      return usage();
    ++i;
  }
  if (LocalGameDb::Instance().Open() != 0) std::fprintf(stderr, "local game database not opened\n");
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the server's threads start
  const std::string bind = o.bindAddress;
  o.timing = kestrix::CmdServerTiming::FromTimingFile();
  o.tasks = std::make_shared<kestrix::P2pTaskControl>(kcore::P2pManager::GetInstance());
  o.notifier = std::make_shared<PrintedNotices>();
  kestrix::CRavendockSvr server(std::move(o));
  for (int i = 0; i < 500 && server.BoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (server.BoundPort() == 0) {
    std::fprintf(stderr, "no listener\n");
    return 1;
  }
  std::printf("listening on %s:%u\n", bind.c_str(), unsigned(server.BoundPort()));
  std::fflush(stdout);
  if (!portFile.empty()) std::ofstream(portFile) << server.BoundPort() << "\n";
  timespec limit{time_t(seconds), 0};
  siginfo_t info;
  if (seconds)
    sigtimedwait(&set, &info, &limit);
  else
    sigwaitinfo(&set, &info);
  server.Stop();
  return 0;
}

}  // namespace

KX_CLI_COMMAND("cmdserver", "cmdserver serve [--port P] [--bind ADDR] [--seconds N] [--port-file F]", runCmdServer);
