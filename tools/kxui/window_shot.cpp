// The main window in kxui: a still of it (the program's five pages over the demonstration data
// folder, nothing else started) and "show window", which runs the whole window over the data
// folder as the program does: its pages, the catalogue sync, the
// command server (on any free port, so it runs beside a program holding 34567), the
// external-table sync and the timers, each outside step in the log. SIGTERM or SIGINT (or the
// tray's "退出") runs the exit sequence; the process then ends through the ordered end of the
// process objects. Like the program it holds the single instance: a second "show window" of the
// same user asks the first to show its window and ends with 0. KXUI_RUNNING_TASKS=N stands in for
// N running download tasks.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/common/doors/single_instance.h"
#include "kestrix/common/log.h"
#include "kestrix/ui/pages/downloaded/click_source.h"
#include "kestrix/ui/window/main_window.h"
#include "kestrix/ui/window/program_pages.h"
#include "kestrix/ui/window/program_doors.h"
#include "kestrix/ui/window/run_window.h"
#include "tools/kxui/shots.h"

namespace {

const char* const kShotNames[] = {"绝地求生", "英雄联盟", "穿越火线", "地下城与勇士", "魔兽世界",
                                  "永劫无间", "原神",     "CS2",      "Dota 2",       "PUBG Lite"};

// The shot starts no download engine and asks no game-menu server.
class IdleTasks : public IDownloadTaskManager {
 public:
  bool Init() override { return true; }
  void Shutdown() override {}
  bool AddTask(uint32_t, bool& queued, bool, bool, char16_t) override { return queued = false; }
  bool AddSuspendedTask(uint32_t, bool) override { return false; }
  bool DeleteTasks(const std::set<uint32_t>&, std::set<uint32_t>&) override { return false; }
  bool SuspendTask(uint32_t) override { return false; }
  void ResumeTask(uint32_t) override {}
  uint32_t MoveTaskToTop(uint32_t) override { return 0; }
  void GetQueueSnapshots(std::vector<kcore::TaskProgress>&, std::vector<kcore::TaskProgress>&) override {}
  bool GetTaskProp(uint32_t, kcore::TaskProp*) override { return false; }
};

class NoClicks : public IClickSource {
 public:
  void LastClickTimes(const std::list<uint32_t>&, std::map<uint32_t, uint32_t>&) override {}
  void ServerClicks(const std::list<uint32_t>&, std::map<uint32_t, uint32_t>&) override {}
};

// 60 games in a catalogue this shot creates: a third on the demonstration disks, some added in
// the last weeks.
void SeedShotCatalogue() {
  if (!DemoCatalogueFresh()) return;
  LocalGameDb& db = LocalGameDb::Instance();
  const int64_t now = int64_t(std::time(nullptr));
  db.Execute("BEGIN");
  for (int i = 0; i < 60; ++i) {
    const int gid = 8000 + i;
    const bool onDisk = i % 3 == 0;
    db.Execute(fmt::format("INSERT INTO tGameList(gid,gname,galias,status,gsize,grungame,idcdate,idcuptime,idcclick,"
                           "gmemo,gsvrpath,svrver) VALUES({},'{} {}','',{},{},'game.exe',{},{},{},'',"
                           "'{}',1)",
                           gid, kShotNames[i % 10], i, onDisk ? 1 : 0, 1024 * (i * 37 % 5000 + 13),
                           now - int64_t(i) * 4 * 86400, now - int64_t(i) * 3600, i * 13 % 977,
                           onDisk ? fmt::format("D:\\mydepot\\{}\\", gid) : std::string()));
  }
  db.Execute("COMMIT");
}

}  // namespace

std::unique_ptr<QWidget> MakeWindowShot() {
  SeedShotCatalogue();
  WindowServices services;
  ProgramPagesDeps pages;
  pages.downloaded.clicks = std::make_shared<NoClicks>();
  pages.downloaded.stopServers = [] {};
  pages.downloading.tasks = std::make_shared<IdleTasks>();
  PlaceProgramPages(services, std::move(pages));
  auto window = std::make_unique<CravendockDlg>(std::move(services));
  window->Init();
  // The first load of the all-games page, handed over to pages 1 and 2, and the downloaded
  // page's first load (at most 10 s).
  auto* all = static_cast<CAllGameDlg*>(window->PageAt(0));
  auto* downloaded = static_cast<CDownOkGameDlg*>(window->PageAt(3));
  QElapsedTimer clock;
  clock.start();
  while ((all->HandOversTaken() == 0 || !downloaded->Shared()->firstLoadDone.load()) && clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  return window;
}

int RunWindow() {
  QApplication::setApplicationName("kestrix");
  kestrix::InstanceClaim claim;
  if (kestrix::ClaimInstance(claim) == kestrix::InstanceRole::Second) {
    std::printf("kestrix already runs; it was asked to show its window\n");
    return 0;
  }
  WindowServices services = ProgramWindowServices(0);
  services.doors = MakeProgramDoors(claim);
  if (const char* running = std::getenv("KXUI_RUNNING_TASKS"))
    services.runningTaskCount = [n = std::atoi(running)] { return n; };
  const int code = RunWindowUntilExit(std::move(services));
  kestrix::EndProcess(code);
}
