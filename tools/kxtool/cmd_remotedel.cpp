// kxtool remotedel once [--ip IP]: one cycle of the downloaded page's remote deletions on the
// local game database: reads the game-menu server's deletion requests (tTemp2 on IP, default the
// game-menu server's address, port 12200; the timing file's [ui] remotedel_port moves it),
// carries them out with the program's download task manager (not started: no game has a task),
// its engine-folder calls and game service, waits for any folder deletion it started, and clears
// the rows of the requests handled. Prints one line per request:
//   "request gid=<gid> flag=<flag> path=<stored path> <decision>"
// and one per package: "<command> status=<reply status> sql=<statement>" or
// "<command> failed=<transport result> sql=<statement>".
// Exit status: 0 every package answered with status 0; 1 otherwise (or no connection); 2 usage.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/common/wide_text.h"
#include "kestrix/ui/pages/downloaded/downloaded_shared.h"
#include "kestrix/ui/remotedel/remote_deletion.h"
#include "kestrix/ui/shell/app_shell.h"
#include "tools/cli/command_registry.h"
#include "tools/kxtool/pkg_exchange_tally.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: kxtool [--datadir DIR] remotedel once [--ip IP]\n");
  return 2;
}

int runRemotedel(cli::Context&, const std::vector<std::string>& args) {
  std::string ip;
  if (!kxtool::ParseVerbAndIp(args, "once", ip)) return usage();

  kestrix::RemoteDeletionServices services;
  if (!ip.empty()) services.serverIp = [ip] { return ip; };
  services.onDecision = [](uint32_t gid, uint32_t flag, const std::u16string& path, const std::string& decision) {
    std::printf("request gid=%u flag=%u path=%s %s\n", gid, flag, WideToUtf8(path).c_str(), decision.c_str());
  };
  kxtool::PkgExchangeTally tally;
  services.onExchange = [&tally](const kestrix::PkgExchange& e) { tally(e); };
  const kestrix::RemoteDeleteTiming timing = kestrix::RemoteDeleteTiming::FromTimingFile();
  // No page is shown: the shared state stands alone, in a slot no window holds.
  auto shared = std::make_shared<DownloadedShared>(AppShell::PageSlot(3));
  kestrix::RemoteDeleteClient client(services.serverIp, timing, shared->quit);
  client.observer = services.onExchange;
  kestrix::RunRemoteDeletionCycle(client, shared, services, timing);
  // The folders a request removes go on threads; their rows are cleared once they are done.
  while (shared->FolderThreadCount() != 0) {
    shared->CloseEndedFolderThreads();
    if (shared->FolderThreadCount() != 0) shared->quit->wait(20);
  }
  kestrix::RemovePendingRows(client, shared, timing);
  client.Close();
  return tally.exitCode();
}

}  // namespace

KX_CLI_COMMAND("remotedel", "remotedel once [--ip IP]", runRemotedel);
