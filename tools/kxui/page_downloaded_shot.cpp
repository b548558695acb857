// The downloaded page for "kxui shot page-downloaded" and "kxui show page downloaded".
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "kestrix/ui/pages/downloaded/click_source.h"
#include "kestrix/ui/pages/downloaded/downloaded_page.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "tools/kxui/shots.h"

namespace {

const char* const kDemoNames[] = {"绝地求生", "英雄联盟", "穿越火线", "地下城与勇士", "魔兽世界",
                                  "永劫无间", "原神",     "CS2",      "Dota 2",       "PUBG Lite"};

// Waits until the worker's first load is on show (at most 10 s), so a shot shows the rows.
void AwaitFirstLoad(CDownOkGameDlg& page) {
  QElapsedTimer clock;
  clock.start();
  while (!page.Shared()->firstLoadDone.load() && clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// The fake game-menu server of the shot: its last-click times (one of two games) and its
// database with click counts (one of three games), on loopback ports of its own.
struct DemoServers : QObject {
  DemoServers() : menu("127.0.0.1", 0), gameDb("127.0.0.1", 0) {
    std::map<uint32_t, uint32_t> times;
    for (int i = 0; i < 300; i += 2) times[8000 + i] = i % 10 == 0 ? 0 : 1709593689 - i * 5000;
    menu.setClickTimes(times);
    gameDb.setSqlBackend(std::make_shared<fakes::SqlBackend>(
        "create table tGameList(GID INTEGER PRIMARY KEY, svrclick2 INTEGER);"
        "insert into tGameList(GID, svrclick2) with recursive c(x) as (select 8000 union all select x + 3 "
        "from c where x < 8297) select x, (x * 7) % 500 from c;"));
  }
  ~DemoServers() override {
    if (client) client->Stop();
  }
  fakes::FakeGameMenu menu, gameDb;
  std::shared_ptr<kestrix::TrovGameMgrSrv> client;
};

}  // namespace

std::unique_ptr<QWidget> MakeDownloadedPage() {
  DownloadedDeps deps;
  deps.pageSlot = AppShell::PageSlot(3);
  auto page = std::make_unique<CDownOkGameDlg>(deps);
  page->resize(1100, 560);
  AwaitFirstLoad(*page);
  return page;
}

// 300 games on the demonstration disks D and E of a fresh data folder, with click figures from
// a fake game-menu server on loopback ports of its own.
std::unique_ptr<QWidget> MakeDownloadedPageShot() {
  const bool fresh = DemoCatalogueFresh();
  LocalGameDb& db = LocalGameDb::Instance();
  if (fresh) {
    db.Execute("BEGIN");
    for (int i = 0; i < 300; ++i) {
      const int gid = 8000 + i;
      const uint32_t status = i % 23 == 0 ? 3 : i % 37 == 0 ? 5 : 1;
      db.Execute(fmt::format("INSERT INTO tGameList(gid,gname,galias,status,gsize,gupdatetime,gsvrpath,grungame,"
                             "svrver,idcclick) VALUES({},'{} {}','',{},{},{},'{}:\\mydepot\\{}\\','game.exe',1,{})",
                             gid, kDemoNames[i % 10], i, status, 1024 * (i * 37 % 5000 + 13), 1700000000 + i * 3600,
                             i % 3 == 0 ? 'E' : 'D', gid, i * 13 % 977));
    }
    db.Execute("COMMIT");
  }
  auto servers = std::make_unique<DemoServers>();
  kestrix::GameMgrSettings settings;
  settings.gameServerIp = [] { return std::string("127.0.0.1"); };
  settings.menuServerPort = servers->menu.port();
  settings.menuDbPort = servers->gameDb.port();
  settings.gameDbPort = servers->gameDb.port();
  settings.serverDbPort = servers->gameDb.port();
  std::shared_ptr<kestrix::TrovGameMgrSrv> client = kestrix::TrovGameMgrSrv::MakeShared(settings);
  servers->client = client;
  DownloadedDeps deps;
  deps.clicks = std::make_shared<GameMenuClickSource>(settings, [client] { return client; });
  deps.stopServers = [client] { client->Stop(); };
  auto page = std::make_unique<CDownOkGameDlg>(deps);
  servers.release()->setParent(page.get());  // ends with the page, after its threads
  page->resize(1100, 560);
  AwaitFirstLoad(*page);
  return page;
}
