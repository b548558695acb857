// The downloading page over the real download task manager, driven by the scripted engine and
// a scripted download procedure, with a real kestrix.dat in the demonstration data folder:
// tasks fetching the index, comparing, downloading and failed, two waiting and one paused, and a
// log list with lines.
#include "tools/kxui/page_downloading.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/base/task_message_log.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "kestrix/download/manager/p2p_manager.h"
#include "kestrix/ui/pages/downloading/downloading_page.h"
#include "platform/paths.h"
#include "testing/fake-engine/fake_engine.h"
#include "testing/fake-engine/fake_library.h"

namespace {

struct DemoGame {
  uint32_t gid;
  const char* name;
  int status;    // stored status before the page starts
  int runState;  // state the scripted procedure holds; -1: not started by the demo
};

const DemoGame kGames[] = {
    {8006, "绝地求生", 5, 3},   {8007, "英雄联盟", 5, 1}, {8010, "穿越火线", 5, 2},
    {8011, "地下城与勇士", 5, 0xFE}, {8012, "魔兽世界", 6, -1}, {8013, "原神", 5, -1},
    {8014, "永劫无间", 5, -1},
};

// Holds the scripted state until the task is stopped; the downloading game reports progress.
bool ScriptedProcedure(kcore::TaskImpl& task, corvane_interface&) {
  const uint32_t gid = task.GetGameId();
  for (const DemoGame& g : kGames) {
    if (g.gid != gid) continue;
    task.SetState(g.runState == 0xFE ? kTaskStateFailed : uint32_t(g.runState));
    if (g.runState == 3) {
      task.WithRecords([](kcore::TaskProp&, kcore::TaskProgress& p) {
        p.percentF = 37.25f;
        p.totalBytes = int64_t(30) << 30;
        p.bytesToUpdate = int64_t(12) << 30;
        p.bytesTransferred = int64_t(11) << 30;
        p.speed = 12 << 20;
        p.connections = 23;
        p.timeLeft = 1563000;
        kcore::SetWideField(p.downloadPath, u"D:\\mydepot\\8006");
      });
    }
  }
  while (!task.WaitExit(50)) {
  }
  return false;
}

class DownloadingPageDemo : public QWidget {
 public:
  DownloadingPageDemo() {
    // The demo writes games and settings: always into a folder of its own, never into a data
    // folder the caller named.
    const std::string dataDir = dir_.path().toStdString();
    QDir(dir_.path()).mkpath("d");
    QDir(dir_.path()).mkpath("e");
    std::ofstream(platform::joinPath(dataDir, "config.ini"))
        << "[config]\ndisk=D, E\ntasks=4\n[drives]\nD=" << platform::joinPath(dataDir, "d")
        << "\nE=" << platform::joinPath(dataDir, "e") << "\n";
    setenv("KX_DATA_DIR", dataDir.c_str(), 1);
    db_ = std::make_unique<LocalGameDb>(LocalGameDbSettings{dataDir, platform::joinPath(dataDir, "no-legacy"), ""});
    db_->Open();
    for (const DemoGame& g : kGames) {
      db_->Execute("INSERT OR REPLACE INTO tGameList (gid,gname,idcver,gsize,idcclick,status) VALUES (" +
                   std::to_string(g.gid) + ",'" + g.name + "',1," + std::to_string(g.gid * 977 % 9000000) + "," +
                   std::to_string(g.gid % 97) + "," + std::to_string(g.status) + ")");
    }
    fakes::FakeLibrary::Use(&engine_);
    kcore::SetClientEntryPoints(fakes::FakeLibrary::EntryPoints());
    kcore::TaskImpl::SetDownloadProcedure(ScriptedProcedure);
    // The dispatch thread's first pass only makes its interface; with a long tick the tasks
    // keep the states the demo gives them (a failed one is not retired).
    kcore::downloadTiming().dispatch_tick_ms = 3600000;

    kcore::ManagerServices services;
    services.tasks.db = db_.get();
    services.tasks.gameFolder = [](uint32_t gid, std::u16string& out) {
      out = u"网游\\game" + Utf8ToWide(std::to_string(gid));
      return true;
    };
    services.bind = [] { return 0u; };
    services.stopService = [] { return 0u; };
    services.installProcedure = [] {};
    manager_ = std::make_unique<kcore::P2pManager>(services);
    std::shared_ptr<IDownloadTaskManager> tasks = ManagerTasks(*manager_);
    for (const DemoGame& g : kGames)
      if (g.runState >= 0) AddGameTask(*tasks, *db_, g.gid, false, false, 0);
    manager_->StepQueues();

    auto& log = kcore::TaskMessageLog::Instance();
    log.Append("[8011:地下城与勇士]:下载任务异常结束");
    log.Append("add donwload,game(8003) cannot be stopped,state=4,force=1,please try later");
    log.Append("将异常任务重新添加到等待队列,gid=8002,name=魔兽争霸,path=D:\\mydepot\\8002\\");

    DownloadingPageDeps deps;
    deps.tasks = tasks;
    deps.db = db_.get();
    deps.catalogue = &catalogue_;
    page_ = new DownloadingPage(deps, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page_);
    resize(900, 520);
    page_->Start();
    WaitForRows();
  }
  ~DownloadingPageDemo() override {
    delete page_;  // shuts the manager down while the demo's objects still live
    manager_.reset();
    kcore::TaskImpl::SetDownloadProcedure({});
    kcore::ClearClientEntryPoints();
    fakes::FakeLibrary::Use(nullptr);
  }

 private:
  // The page shows its rows after the refresh thread's first hand-over and the tasks' states.
  void WaitForRows() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      QApplication::processEvents();
      int started = 0;
      for (const auto& row : page_->Rows()) started += row->state != 0 && row->state != 7;
      if (page_->Rows().size() == std::size(kGames) && started == 4) return;
      page_->RequestRefresh();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  QTemporaryDir dir_;
  fakes::FakeEngine engine_;
  std::unique_ptr<LocalGameDb> db_;
  kestrix::CatalogSync catalogue_;
  std::unique_ptr<kcore::P2pManager> manager_;
  DownloadingPage* page_ = nullptr;
};

}  // namespace

std::unique_ptr<QWidget> MakeDownloadingPageDemo() { return std::make_unique<DownloadingPageDemo>(); }
