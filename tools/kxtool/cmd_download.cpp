// kxtool download [GID...] [--force] [--disk X] [--tick-ms N] [--minute-s S]: runs the download
// manager of the data folder as the program does. Start-up order: old service removed, the
// transfer service checked (registered when missing) and started, the engine initialised and the
// dispatch thread started. The catalogue is filled (refresh, else "history"), the games given
// are queued and marked as being downloaded (status 5), as the pages do. Then once a second it
// prints a line per task (game, state, percent, MB/s) and every task message line. Once the first
// new-version check has run and no task runs or waits, it ends as the program does: the exit
// event, the manager's shutdown, the ordered end of the process objects (which stops the
// service).
// --disk X puts the tasks on disk X; --tick-ms and --minute-s shorten the dispatch tick and the
// unit of the [update] minute time-outs. Exit status: 0 every task finished; 1 a task failed or
// the engine could not be started; 2 usage or no game disk in [config] disk; 3 the catalogue
// service requires a newer program.
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/catalogue/records/game_status.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/catalogue/sync/local_catalog_merger.h"
#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/base/task_message_log.h"
#include "kestrix/download/engine/service_control.h"
#include "kestrix/download/manager/p2p_manager.h"
#include "kestrix/download/task/disk_choice.h"
#include "platform/event.h"
#include "tools/cli/cli_args.h"
#include "tools/cli/command_registry.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: kxtool [--datadir DIR] download [GID...] [--force] [--disk X] [--tick-ms N] [--minute-s S]\n");
  return 2;
}

struct PrintedNotice : kestrix::IFatalNotice {
  void EndProgram(const std::string& text, const std::string& caption) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
};

struct NoGameService : kestrix::IRemovalNotifier {
  int NotifyRemoveGame(uint32_t gid, uint8_t) override {
    kxlog()->warn("no game service in this tool; removal of game {} not announced", gid);
    return -1;
  }
};

void printMessages() {
  for (const std::string& line : kcore::TaskMessageLog::Instance().TakeAll()) std::printf("%s\n", line.c_str());
}

int runDownload(cli::Context&, const std::vector<std::string>& args) {
  kcore::LoadDownloadTiming();  // before the options, which win over the timing file
  std::set<uint32_t> gids;
  bool force = false;
  char16_t disk = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    uint32_t value = 0;
    if (a == "--force") {
      force = true;
    } else if (a == "--disk" && hasValue) {
      const std::set<char16_t> letters = kcore::DiskSetFromText(Utf8ToWide(args[++i]));
      if (letters.size() != 1 || args[i].size() != 1) return usage();
      disk = *letters.begin();
    } else if (a == "--tick-ms" && hasValue && cli::parseU32("kxtool", args[++i], value) && value > 0) {
      kcore::downloadTiming().dispatch_tick_ms = value;
    } else if (a == "--minute-s" && hasValue && cli::parseU32("kxtool", args[++i], value) && value > 0) {
      kcore::downloadTiming().seconds_per_minute = value;
    } else if (!a.empty() && a[0] != '-' && cli::parseU32("kxtool", a, value) && value > 0) {
      gids.insert(value);
    } else {
      return usage();
    }
  }
  if (kcore::DiskSetFromText(Utf8ToWide(GetConfigString("config", "disk", "$"))).empty()) {
    std::fprintf(stderr, "no game disk in [config] disk of %s\n", ConfigIniPath().c_str());
    return 2;
  }

  auto exitEvent = std::make_shared<platform::Event>(platform::EventReset::Manual);
  kestrix::SetAppExitEvent(exitEvent);
  kcore::RemoveOldService();
  std::string message;
  if (!kcore::CheckP2pService(message)) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  if (const uint32_t started = kcore::StartP2pService(); started != 0 && started != 1056)
    kxlog()->warn("start swarmelsrv: {}", started);
  kcore::P2pManager& manager = kcore::P2pManager::GetInstance();
  if (!manager.Init()) {
    std::fprintf(stderr, "the transfer engine could not be initialised\n");
    return 1;
  }

  kestrix::CatalogSync& sync = kestrix::CatalogSync::Instance();
  sync.SetFatalNotice(std::make_shared<PrintedNotice>());
  sync.SetMerger(std::make_shared<kestrix::LocalCatalogMerger>(LocalGameDb::Instance(), kcore::P2pManager::TaskDeleter(),
                                                               std::make_shared<NoGameService>()));
  const kestrix::RefreshOutcome outcome = sync.RunOnce();
  sync.LogMessages();
  int status = outcome == kestrix::RefreshOutcome::Exit ? 3 : 0;

  if (status == 0 && !gids.empty()) {
    std::set<uint32_t> queued;
    manager.AddTasks(gids, queued, force, disk);
    for (const uint32_t gid : queued) LocalGameDb::Instance().UpdateGameStatus(gid, int32_t(GameStatus::WaitingForDownload));
    for (const uint32_t gid : gids)
      if (!queued.count(gid)) std::printf("game %u not queued\n", gid);
  }

  while (status == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    printMessages();
    std::vector<kcore::TaskProgress> list;
    manager.GetTaskProgressList(list, 0);
    for (const kcore::TaskProgress& p : list) {
      std::printf("%u %s state=%u %d%% %.2f MB/s\n", p.gameId, WideToUtf8(kcore::WideField(p.name)).c_str(), p.state,
                  p.percent, p.speed / 1048576.0);
    }
    std::fflush(stdout);
    if (manager.VersionChecks() > 0 && manager.RunningGameIds().empty() && manager.WaitingGameIds().empty()) {
      if (!manager.ErrorGameIds().empty()) status = 1;
      break;
    }
  }
  exitEvent->set();
  manager.Shutdown();
  printMessages();
  kestrix::ShutdownProcessObjects();
  return status == 3 ? 3 : status;
}

}  // namespace

KX_CLI_COMMAND("download", "download [GID...] [--force] [--disk X] [--tick-ms N] [--minute-s S]", runDownload);
