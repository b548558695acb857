// The program's own WindowServices: the real objects behind every seam of the main window.
#include <memory>

#include <QCoreApplication>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/records/game_status.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/catalogue/sync/game_table_writer.h"
#include "kestrix/catalogue/sync/local_catalog_merger.h"
#include "kestrix/common/log.h"
#include "kestrix/download/manager/p2p_manager.h"
#include "kestrix/servers/choice/game_notifications.h"
#include "kestrix/servers/choice/game_service_choice.h"
#include "kestrix/servers/cmdserver/cmd_server.h"
#include "kestrix/servers/cmdserver/p2p_task_control.h"
#include "kestrix/servers/diskless/diskless_servers.h"
#include "kestrix/servers/extsync/extern_table_sync.h"
#include "kestrix/servers/extsync/p2p_extsync_tasks.h"
#include "kestrix/servers/r7625/cdb_mgr.h"
#include "kestrix/ui/remotedel/remote_deletion.h"
#include "kestrix/ui/batchadd/import_games_dialog.h"
#include "kestrix/ui/shell/prompter.h"
#include "kestrix/ui/window/program_pages.h"
#include "kestrix/ui/window/window_services.h"
#include "platform/timing_file.h"

namespace {

// The process's catalogue sync with the program's merge, table writer and update list.
class ProgramCatalogue : public WindowCatalogue {
 public:
  // Hands the sync its merger, writer, id source and notice before Start, because Start puts it to
  // work on its own thread. The result of Start goes back to the window unchanged.
  bool Start(std::shared_ptr<platform::Event> appExit, std::shared_ptr<kestrix::IFatalNotice> notice) override {
    kestrix::CatalogSync& sync = kestrix::CatalogSync::Instance();
    sync.SetMerger(std::make_shared<kestrix::LocalCatalogMerger>(
        LocalGameDb::Instance(), kcore::P2pManager::TaskDeleter(), std::make_shared<kestrix::GameServiceRemovalNotifier>()));
    sync.SetServerWriter(std::make_shared<kestrix::GameTableWriter>());
    // The ids are queried each time the source is called, so they reflect the statuses of that
    // moment and not those at start-up.
    sync.SetPendingGameIdsSource([] {
      std::vector<uint32_t> ids;
      LocalGameDb::Instance().GetGameIdsByStatus(ids, {uint32_t(GameStatus::UpdatePending)});
      return ids;
    });
    sync.SetFatalNotice(std::move(notice));
    return sync.Start(std::move(appExit));
  }
  // Reaches the same process-wide instance that Start set up, so this class holds no state of its
  // own.
  void Stop() override { kestrix::CatalogSync::Instance().Stop(); }
};

// Adapts the command server to the window's worker interface. The window's exit sequence calls
// Stop more than once before it destroys the worker, so server_ has to bear a repeated Stop.
class CommandServer : public WindowWorker {
 public:
  explicit CommandServer(kestrix::CmdServerOptions options) : server_(std::move(options)) {}
  void Stop() override { server_.Stop(); }

 private:
  kestrix::CRavendockSvr server_;
};

// Starts the sync as it is constructed. A failed start is only logged: the window still gets a
// worker and still calls Stop on it, and the program runs on without the table sync.
class ExternSync : public WindowWorker {
 public:
  ExternSync() : sync_(Services()) {
    if (!sync_.Start()) kxlog()->error("external-table sync not started");
  }
  void Stop() override { sync_.Stop(); }

 private:
  // Static because it runs in the constructor's initialiser list, before sync_ exists.
  static kestrix::ExtSyncServices Services() {
    kestrix::ExtSyncServices services;
    services.tasks = std::make_shared<kestrix::P2pExtSyncTasks>(kcore::P2pManager::GetInstance());
    return services;
  }
  kestrix::ExternTableSync sync_;
};

}  // namespace

// Starts from the built-in intervals and passes each one in along with its key, so the defaults
// stay in one place, the WindowTiming struct.
WindowTiming WindowTiming::FromTimingFile() {
  WindowTiming t;
  t.autoUpdateMs = platform::timingValue("ui", "window_autoupdate_ms", t.autoUpdateMs);
  t.updatingEventMs = platform::timingValue("ui", "window_updating_ms", t.updatingEventMs);
  t.serverVersionMs = platform::timingValue("ui", "window_version_ms", t.serverVersionMs);
  return t;
}

// Assembles the services without starting the window's workers: the catalogue, the command server
// and the table sync begin only when the window asks. The lambdas look up their singletons when
// called, not here.
WindowServices ProgramWindowServices(uint16_t commandServerPort) {
  // A finished download is announced to the café's game-menu system through the game service.
  kestrix::InstallGameServiceAnnouncer();
  WindowServices s;
  ProgramPagesDeps pages;
  // Has to be set before the move below, since PlaceProgramPages keeps its own constant copy and
  // later changes would not reach the page.
  pages.downloadedHooks.startRemoteDeletion = kestrix::StartRemoteDeletion;
  PlaceProgramPages(s, std::move(pages));
  s.catalogue = std::make_shared<ProgramCatalogue>();
  // The port is captured by value because the factory runs after this function has returned.
  s.commandServer = [commandServerPort](std::shared_ptr<kestrix::CmdWindowNotifier> notifier) {
    kestrix::CmdServerOptions options;
    options.port = commandServerPort;
    options.timing = kestrix::CmdServerTiming::FromTimingFile();
    options.tasks = std::make_shared<kestrix::P2pTaskControl>(kcore::P2pManager::GetInstance());
    options.notifier = std::move(notifier);
    return std::make_unique<CommandServer>(std::move(options));
  };
  s.externSync = [] { return std::make_unique<ExternSync>(); };
  s.runningTaskCount = [] { return kcore::P2pManager::GetInstance().GetRunningTaskCount(); };
  s.shutdownDbClient = [] { kestrix::CDBmgr::ShutdownIfBuilt(); };
  s.takeDbClientUsed = [] { return kestrix::CDBmgr::TakeUsed(); };
  s.stopDisklessServers = [] { kestrix::DisklessServers::Instance().Stop(); };
  s.stopGameService = [] { kestrix::EndGameService(false); };
  s.closeLocalDb = [] { LocalGameDb::Instance().Close(); };
  s.runBatchAdd = [](QWidget* parent) {
    // The dialog lives on the stack, so RunDialog must be done with it on return. Going through
    // Prompter() lets a replaced prompter take the dialog.
    CImportGames dialog({}, CImportGames::kDefaultDepth, parent);
    Prompter().RunDialog(dialog);
  };
  // Makes the running exec() return 0, which RunWindowUntilExit passes on as the program's code.
  s.endLoop = [] { QCoreApplication::exit(0); };
  // Read once per call; a later change of the timing settings does not alter services already
  // made.
  s.timing = WindowTiming::FromTimingFile();
  return s;
}
